// The real korvane-server's import-facenap over an installation folder the tests write from the
// file formats: the dry run's source summary and configuration report, against the defaults and
// against a data root fresh from init; the refusals of a data root held by a running server and
// of one that has users; an applied import that the server then serves (two-byte names among its
// users included), and an apply refused by a restore left in the data root.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "base/security/credential_form.hpp"
#include "base/security/cryptid_transform.hpp"
#include "digest.hpp"
#include "hex_text.hpp"
#include "data_roots/loopback_data_root.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_server_test.hpp"
#include "binary/reserved_port.hpp"
#include "data_roots/scratch_dir.hpp"
#include "data_roots/served_password_hashes.hpp"
#include "storage/db/statement.hpp"
#include "binary/server_process.hpp"

namespace korvane::end_to_end {
namespace facenap_import_end_to_end {

using namespace test_helpers;

std::string sha256_hex(std::string_view bytes) { return encoding::encode_hex_lower(encoding::sha256(bytes)); }

// A configuration with one key of every key group, CP932 with CR LF.
const std::string kConfig =
    "; written by the test from the key descriptions\r\n"  // line 1
    "[Server]\r\n"                                          // line 2
    "ReportHost=korvane.example\r\n"                        // line 3: listener, the server name
    "Ports=8888 8889\r\n"                                   // line 4: listener, two endpoints
    "LoginPass=letmein\r\n"                                 // line 5: login
    "DefSearchResults=250\r\n"                              // line 6: search
    "Stats=120000\r\n"                                      // line 7: stats, two minutes
    "SyncBans=0\r\n"                                        // line 8: links
    "[Share]\r\n"                                           // line 9
    "MaxShare=500\r\n"                                      // line 10: share
    "AutoBanByFilenameText=\x83\x65\x83\x58\x83\x67|mp3x\r\n"  // line 11: share, katakana TESUTO and mp3x
    "[Other5]\r\n"                                          // line 12
    "RatingUp=4\r\n"                                        // line 13: rating
    "[NewReport]\r\n"                                       // line 14
    "Attest_Day=14\r\n"                                     // line 15: attest
    "[Channels]\r\n"                                        // line 16
    "ForceEnterChannel=\x8d\x4c\x8f\xea\r\n"                // line 17: force enter, kanji HIROBA
    "ForceEnter_0=0\r\nForceEnter_1=1\r\nForceEnter_2=0\r\nForceEnter_3=0\r\nForceEnter_4=0\r\n"  // 18-22
    "MaxChannels=3\r\n"                                     // line 23: channels
    "[Blocked]\r\n"                                         // line 24
    "CustomClient2=BadClient\r\n"                           // line 25: blocked clients
    "[Other6]\r\n"                                          // line 26
    "BlockPasswordLength=8\r\n"                             // line 27: block lists
    "[Other2]\r\n"                                          // line 28
    "RedirectPort=9000 9001\r\n"                            // line 29: redirect
    "[Console]\r\n"                                         // line 30
    "User=Operator\r\n"                                     // line 31: console
    "UserMode=512\r\n"                                      // line 32: log, KILL hidden
    "[Other7]\r\n"                                          // line 33
    "CryptID_Key=k3y\r\n";                                  // line 34: cryptid

// Name, password form, level, downloads, uploads, last IP, last seen, state bits, points and
// three fields that are not read.
std::string users_file() {
  const std::string form = security::slavanap_encode_password("secret1").expose().to_string();
  return std::string("# version 3\r\n") +                                                             // line 1
         "alice " + form + " 1 3 4 10.0.0.1 1700000000 0 5 0 0 0\r\n" +                   // line 2
         "operator " + form + " 2 0 0 10.0.0.2 1700000000 0 5 0 0 0\r\n" +                // line 3: the console user
         "\x83\x65\x83\x58\x83\x67 " + form + " 0 0 0 10.0.0.3 1700000000 0 5 0 0 0\r\n";  // line 4: TESUTO, Leech
}

// host, port, my password, remote password, authentication, compression, relink, comment, forced IP
const std::string kServers = "# Version 2\r\npeer.example 8888 mine theirs 1 0 60 \"\" \"\"\r\n";

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void write_installation(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  write_file(folder / "config", kConfig);
  write_file(folder / "users", users_file());
  write_file(folder / "servers", kServers);
}

std::string source_summary() {
  return "users_layout=facenap\n"
         "users_sha256=" + sha256_hex(users_file()) + "\n"
         "config_sha256=" + sha256_hex(kConfig) + "\n"
         "servers_sha256=" + sha256_hex(kServers) + "\n"
         "bans_sha256=absent\n"
         "importable_bans=0\n"
         "expired_ban_lines=[]\n"
         "duplicate_ban_lines=[]\n"
         "importable_users=2\n"  // line 3 names the console user: the import takes it under no name
         "importable_users_level_0=1\n"
         "importable_users_level_1=1\n"
         "importable_users_level_2=0\n"
         "importable_users_level_3=0\n"
         "importable_users_level_4=0\n"
         "rejected_name_lines=[]\n";
}

// What the configuration above maps to, the same against the defaults and a fresh target.
std::string configuration_report(std::string_view base) {
  return "config_base=" + std::string(base) + "\n"
         "config_imported_keys=23\n"
         "config_deferred_keys=\n"
         "config_listen_endpoints=2\n"
         "config_dropped_port_words=0\n"
         "config_max_hot_list_unlimited=false\n"
         "config_client_block_rules=1\n"
         "config_force_enter_rules=1\n"
         "config_registered_channels_to_create=1\n"
         "config_user_id_blacklist_fragments=0\n"
         "config_password_denylist_entries=0\n"
         "config_filename_block_pieces=2\n"
         "config_filename_block_rules=2\n"
         "config_filename_block_merged_rules=2\n"
         "config_points_kept_target_values=\n"
         "config_hidden_notice_modes=1\n"
         "config_user_mode_discarded_tokens=\n"
         "config_user_mode_discarded_state_bits=\n"
         "config_redirect_enabled=false\n"
         "config_meta_ports=2\n"
         "config_redirect_list_entries=0\n"
         "config_redirect_list_unmatched=0\n"
         "config_linked_servers=1\n"
         "config_linked_server_redirect_targets=0\n"
         "config_linked_server_auto_reconnect=1\n"
         "config_default_ban_timeout_secs=604800\n";
}

ProcessResult run_within(const std::vector<std::string>& args, std::chrono::seconds limit) {
  ServerProcess process(args);
  auto result = process.finish_within(limit);
  EXPECT_TRUE(result.has_value()) << "import-facenap did not end";
  return result.value_or(ProcessResult{});
}

TEST(EndToEnd, ImportDryRunReportsTheConfigurationAgainstTheDefaults) {
  ScratchDir scratch;
  write_installation(scratch / "facenap");
  const ProcessResult result = run_within({"import-facenap", "--source", (scratch / "facenap").native()},
                                          std::chrono::seconds(60));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, source_summary() + configuration_report("korvane-defaults") + "applied=false\n");
}

TEST(EndToEnd, ImportDryRunComparesWithAFreshDataRoot) {
  ScratchDir scratch;
  write_installation(scratch / "facenap");
  const auto root = scratch / "root";
  ASSERT_EQ(run_server({"init", "--data-dir", root}).exit_code, 0);
  const ProcessResult result = run_within(
      {"import-facenap", "--source", (scratch / "facenap").native(), "--data-root", root.native()},
      std::chrono::seconds(60));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The console user takes the name of line 3; without [Server] NoSaveLeech no leech history is
  // kept, so the Leech of line 4 loses its activity; the katakana name of line 4 needs two-byte
  // names.
  EXPECT_EQ(result.out, source_summary() + "import_target=empty\n" + configuration_report("import-target") +
                            "reserved_name_lines=[3]\ncleared_leech_activity_lines=[4]\ntwo_byte_name_lines=[4]\n"
                            "applied=false\n");
}

TEST(EndToEnd, ImportRefusesAServedOrRunningDataRoot) {
  ScratchDir scratch;
  const auto root = scratch / "root";
  const ReservedPort client_port;
  ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(root, client_port.port(), {}));
  // The installation inside the data root: a dry run without --data-root opens no data root, so
  // neither the overlap nor the running server's lock stops it.
  const auto folder = root / "facenap";
  write_installation(folder);
  ServerProcess server({"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();

  const ProcessResult dry = run_within({"import-facenap", "--source", folder.native()}, std::chrono::seconds(60));
  EXPECT_EQ(dry.exit_code, 0) << dry.err;

  // Named as the target, the same folder overlaps it, before any lock is taken.
  const ProcessResult overlapping = run_within(
      {"import-facenap", "--source", folder.native(), "--data-root", root.native()}, std::chrono::seconds(60));
  EXPECT_EQ(overlapping.exit_code, 1);
  EXPECT_EQ(overlapping.err,
            R"({"causes":[],"error":"overlapping-folders","message":"the FaceNap folder and the data root overlap",)"
            R"("stage":"import-facenap"})"
            "\n");

  // Held by the running server: the lock is retried for about five seconds, then refused.
  write_installation(scratch / "facenap");
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult locked = run_within(
      {"import-facenap", "--source", (scratch / "facenap").native(), "--data-root", root.native()},
      std::chrono::seconds(60));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_EQ(locked.exit_code, 1);
  EXPECT_NE(locked.err.find(R"("stage":"acquire-data-root-lock")"), std::string::npos) << locked.err;
  EXPECT_NE(locked.err.find("data root is already locked: " + std::filesystem::canonical(root).native()),
            std::string::npos)
      << locked.err;
  EXPECT_EQ(locked.out.find("import_target="), std::string::npos);

  // Stopped, with an account stored: the target is not empty.
  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0);
  {
    auto database = db::schema::open_main_database(root / "main.sqlite");
    ASSERT_TRUE(database) << database.error().message();
    ASSERT_NO_FATAL_FAILURE(store_account(*database, "alice", "secret1", 1));
  }
  const ProcessResult not_empty = run_within(
      {"import-facenap", "--source", (scratch / "facenap").native(), "--data-root", root.native()},
      std::chrono::seconds(60));
  EXPECT_EQ(not_empty.exit_code, 1);
  EXPECT_EQ(not_empty.err,
            R"({"causes":[],"error":"target-not-empty","message":"the import target already has 1 user rows",)"
            R"("stage":"import-facenap","users":1})"
            "\n");
  EXPECT_EQ(not_empty.out, source_summary());
}

// The users the summary counts are those the import takes: a reserved word and the console user
// the configuration names are left out of the count and its levels, in a dry run against the
// defaults and against a fresh data root alike, and the applied import takes as many.
TEST(EndToEnd, ImportableUsersLeaveOutTheNamesTheImportRefuses) {
  ScratchDir scratch;
  const auto folder = scratch / "facenap";
  std::filesystem::create_directories(folder);
  const std::string form = security::slavanap_encode_password("secret1").expose().to_string();
  write_file(folder / "config", "[Console]\r\nUser=Keeper\r\n");
  write_file(folder / "users", "# version 3\r\n"                                               // line 1
                                "alice " + form + " 1 0 0 10.0.0.1 1700000000 0 5 0 0 0\r\n" +     // line 2
                                "chanserv " + form + " 2 0 0 10.0.0.2 1700000000 0 5 0 0 0\r\n" +  // line 3: reserved word
                                "keeper " + form + " 3 0 0 10.0.0.3 1700000000 0 5 0 0 0\r\n" +    // line 4: the console user
                                "bob " + form + " 0 0 0 10.0.0.4 1700000000 0 5 0 0 0\r\n");      // line 5
  write_file(folder / "servers", "# Version 2\r\n");
  const auto root = scratch / "root";
  ASSERT_EQ(run_server({"init", "--data-dir", root}).exit_code, 0);
  const std::string counted =
      "importable_users=2\nimportable_users_level_0=1\nimportable_users_level_1=1\nimportable_users_level_2=0\n"
      "importable_users_level_3=0\nimportable_users_level_4=0\n";
  struct Run {
    const char* name;
    std::vector<std::string> args;
    std::string told;  // what else the run tells of the same users
  };
  const std::vector<Run> runs = {
      {"against the defaults", {"import-facenap", "--source", folder.native()}, "applied=false\n"},
      {"against a fresh data root", {"import-facenap", "--source", folder.native(), "--data-root", root.native()},
       "reserved_name_lines=[3, 4]\n"},
      {"applied", {"import-facenap", "--source", folder.native(), "--data-root", root.native(), "--apply"},
       "applied=true\nimported_users=2\n"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const ProcessResult result = run_within(run.args, std::chrono::seconds(120));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(counted), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(run.told), std::string::npos) << result.out;
  }
}

// An installation for the applied import: the server name and CryptID logins with their key.
const std::string kApplyConfig =
    "[Server]\r\n"                  // line 1
    "ReportHost=korvane.example\r\n"  // line 2
    "[Other7]\r\n"                  // line 3
    "CryptID_Enable=1\r\n"          // line 4
    "CryptID_Key=k3y\r\n";          // line 5
constexpr std::string_view kCryptidKey = "k3y";

// Four members whose lines carry the SlavaNap form of "secret1" (fields as in users_file()).
std::string apply_users_file() {
  const std::string form = security::slavanap_encode_password("secret1").expose().to_string();
  return std::string("# version 3\r\n") +                                      // line 1
         "alice " + form + " 1 3 4 10.0.0.1 1700000000 0 5 0 0 0\r\n" +          // line 2
         "bob " + form + " 1 0 0 10.0.0.2 1700000000 0 5 0 0 0\r\n" +            // line 3
         "mallory " + form + " 1 0 0 10.0.0.3 1700000000 0 5 0 0 0\r\n" +        // line 4
         "carol " + form + " 1 0 0 10.0.0.4 1700000000 0 5 0 0 0\r\n";           // line 5
}

// name pattern, address pattern, banned by, banned at, expires at (0: never), reason
const std::string kApplyBans = "mallory * admin 1700000000 0 spam\r\n";

// The installation of the applied import under scratch/facenap and a data root fresh from init
// under scratch/root.
void prepare_apply(const ScratchDir& scratch) {
  const auto folder = scratch / "facenap";
  std::filesystem::create_directories(folder);
  write_file(folder / "config", kApplyConfig);
  write_file(folder / "users", apply_users_file());
  write_file(folder / "servers", "# Version 2\r\n");  // no linked server
  write_file(folder / "bans", kApplyBans);
  ASSERT_EQ(run_server({"init", "--data-dir", scratch / "root"}).exit_code, 0);
}

// The applied import of the installation under scratch/facenap into the data root scratch/root.
ProcessResult apply_installation(const ScratchDir& scratch) {
  return run_within({"import-facenap", "--source", (scratch / "facenap").native(), "--data-root",
                     (scratch / "root").native(), "--apply"},
                    std::chrono::seconds(120));
}

TEST(EndToEnd, AnAppliedImportIsServedWithItsPasswordsAndBans) {
  ScratchDir scratch;
  ASSERT_NO_FATAL_FAILURE(prepare_apply(scratch));
  const auto folder = scratch / "facenap";
  const auto root = scratch / "root";
  const std::vector<std::string> apply = {"import-facenap", "--source", folder.native(), "--data-root", root.native(),
                                          "--apply"};

  const ProcessResult applied = run_within(apply, std::chrono::seconds(120));
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_NE(applied.out.find("applied=true\nimported_users=4\nimported_bans=1\nunusable_password_lines=[]\n"
                             "backup_file=main-pre-import-"),
            std::string::npos)
      << applied.out;
  std::vector<std::string> generations;
  for (const auto& entry : std::filesystem::directory_iterator(root / "backups")) {
    const std::string name = entry.path().filename().native();
    if (name.ends_with(".sqlite")) generations.push_back(name);
  }
  ASSERT_EQ(generations.size(), 1u);
  EXPECT_TRUE(generations[0].starts_with("main-pre-import-")) << generations[0];
  EXPECT_NE(applied.out.find("backup_file=" + generations[0] + "\n"), std::string::npos) << applied.out;
  EXPECT_FALSE(std::filesystem::exists(root / "state" / "pending-restore.sqlite"));
  // Every account carries the quick first hash of its credential, none the credential itself.
  EXPECT_EQ(count_hashes_not_at(root, kQuickHashPrefix), "0");
  EXPECT_EQ(read_served_text(root, "SELECT CAST(COUNT(*) AS TEXT) FROM users JOIN user_link_sync ON user_id = id "
                                   "WHERE instr(CAST(password_ciphertext AS TEXT), '" +
                                       security::slavanap_encode_password("secret1").expose().to_string() + "') > 0"),
            "0");

  // The imported database is no empty target any more.
  const ProcessResult again = run_within(apply, std::chrono::seconds(60));
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find(R"("error":"target-not-empty")"), std::string::npos) << again.err;

  // Served on a loopback port of the test's own, the imported settings otherwise as imported.
  const ReservedPort port;
  ASSERT_NO_FATAL_FAILURE(save_loopback_settings(root, port.port(), [](open_nap_settings::OpenNapSettings& settings) {
    settings.reconnect_cooldown_enabled = false;
  }));
  ServerProcess server({"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();
  const auto login = [&](std::string_view nick, std::string_view password) {
    LoopbackFrameConnection client(port.port());
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.send(2, client_login_payload(nick, password)));
    auto answer = client.next(std::chrono::seconds(20));
    EXPECT_TRUE(answer.has_value()) << server.err_text();
    return answer.value_or(LoopbackFrame{});
  };
  const auto cryptid = security::apply_cryptid_transform("bob", kCryptidKey);
  ASSERT_TRUE(cryptid.has_value());
  struct Case {
    const char* name;
    std::string nick;
    std::string password;
    std::uint16_t answer;
  };
  const std::vector<Case> cases = {
      {"a wrong password", "alice", "secret2", 0},
      {"the old password", "alice", "secret1", 3},
      {"the CryptID of the name", "bob", cryptid->expose().to_string(), 3},
      {"an imported ban", "mallory", "secret1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoopbackFrame answer = login(c.nick, c.password);
    EXPECT_EQ(answer.type, c.answer) << answer.payload;
    if (c.nick == "mallory") {
      EXPECT_NE(answer.payload.find("spam"), std::string::npos) << answer.payload;
    }
  }
  // Serving, the server rehashes the imported accounts at the full cost, and the old password
  // still logs in (carol's first login) while a wrong one is still refused.
  ASSERT_TRUE(all_hashes_at_full_cost_within(root, std::chrono::seconds(60))) << server.err_text();
  EXPECT_EQ(login("carol", "secret2").type, 0);
  EXPECT_EQ(login("carol", "secret1").type, 3);
  EXPECT_EQ(server.finish_while_signalling(SIGTERM).exit_code, 0);
}

// A users file of two-byte (CP932) names: the import that takes them turns two-byte names on and
// says so, and the imported users log in with those names; an ASCII-only file leaves them off.
TEST(EndToEnd, AnImportOfTwoByteNamesAllowsThemSoTheirUsersLogIn) {
  const std::string kanji_name = "\x90\xb4\x90\x85\x91\xbe\x98\x59" "00000";  // SHIMIZU TAROU 00000
  const std::string form = security::slavanap_encode_password("pw0x").expose().to_string();
  struct Case {
    const char* name;
    std::string users;
    const char* planned_lines;
    const char* enabled;
  };
  const std::vector<Case> cases = {
      {"two-byte names", "# version 3\r\n" + kanji_name + " " + form + " 1 34000 2329 27.79.226.41 1780717576 0 48487 0 0 0\r\n" +
                             "alice " + form + " 1 0 0 10.0.0.1 1700000000 0 5 0 0 0\r\n",
       "two_byte_name_lines=[2]\n", "enabled_two_byte_usernames=true\n"},
      {"ASCII names only", "# version 3\r\nalice " + form + " 1 0 0 10.0.0.1 1700000000 0 5 0 0 0\r\n",
       "two_byte_name_lines=[]\n", "enabled_two_byte_usernames=false\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    ASSERT_NO_FATAL_FAILURE(prepare_apply(scratch));
    write_file(scratch / "facenap" / "users", c.users);
    const ProcessResult applied = apply_installation(scratch);
    ASSERT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_NE(applied.out.find(c.planned_lines), std::string::npos) << applied.out;
    EXPECT_NE(applied.out.find(c.enabled), std::string::npos) << applied.out;
    if (std::string_view(c.enabled).ends_with("false\n")) continue;

    const auto root = scratch / "root";
    const ReservedPort port;
    ASSERT_NO_FATAL_FAILURE(save_loopback_settings(root, port.port(), [](open_nap_settings::OpenNapSettings& settings) {
      settings.reconnect_cooldown_enabled = false;
    }));
    ServerProcess server({"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0"});
    ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();
    for (const std::string& nick : {kanji_name, std::string("alice")}) {
      LoopbackFrameConnection client(port.port());
      ASSERT_TRUE(client.connected());
      ASSERT_TRUE(client.send(2, client_login_payload(nick, "pw0x")));
      const auto answer = client.next(std::chrono::seconds(20));
      ASSERT_TRUE(answer.has_value()) << server.err_text();
      EXPECT_EQ(answer->type, 3) << answer->payload;
    }
    EXPECT_EQ(server.finish_while_signalling(SIGTERM).exit_code, 0);
  }
}

// A share count above 0 is a threshold the installation enforced: the imported server enforces
// it too. A count of 0 keeps this server's threshold (off, 1000, on a new data root).
TEST(EndToEnd, AnImportedShareCountAboveZeroSwitchesItsThresholdOn) {
  ScratchDir scratch;
  ASSERT_NO_FATAL_FAILURE(prepare_apply(scratch));
  write_file(scratch / "facenap" / "config",
             kApplyConfig + "[Share]\r\nSearchDomShare=50\r\nSearchSearchBlockShare=0\r\n");
  const ProcessResult applied = apply_installation(scratch);
  const auto root = scratch / "root";
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  const auto threshold = [&](std::string_view block) {
    const std::string path = "'$." + std::string(block) + ".shareCount.";
    return read_served_text(root, "SELECT json_extract(json_value, " + path + "enabled') || ' ' || "
                                  "json_extract(json_value, " + path + "value') FROM app_settings "
                                  "WHERE section = 'points'");
  };
  EXPECT_EQ(threshold("browseQueueBlock"), "1 50");
  EXPECT_EQ(threshold("searchBlock"), "0 1000");
}

// The installation's redirect list chooses which of its linked servers receive redirected
// clients, and the console of the imported server shows that choice: the linked server checked
// in the list and the one the list leaves out are redirect targets, the unchecked one is not.
TEST(EndToEnd, ImportedLinkedServersKeepTheRedirectChoiceOfTheInstallation) {
  ScratchDir scratch;
  ASSERT_NO_FATAL_FAILURE(prepare_apply(scratch));
  const auto folder = scratch / "facenap";
  const auto root = scratch / "root";
  write_file(folder / "config", kApplyConfig +
                                    "[Other2]\r\n"
                                    "RedirectedServer=checked.example:8888 unchecked.example:8888\r\n"
                                    "RedirectedServerCheckList=1 0\r\n");
  write_file(folder / "servers",
             "# Version 2\r\n"
             "checked.example 8888 mine theirs 1 0 0 \"\" \"\"\r\n"
             "unchecked.example 8888 mine theirs 1 0 0 \"\" \"\"\r\n"
             "unlisted.example 8888 mine theirs 1 0 0 \"\" \"\"\r\n");
  const ProcessResult applied = apply_installation(scratch);
  ASSERT_EQ(applied.exit_code, 0) << applied.err;

  const ReservedPort port;
  const ReservedPort admin_port;
  ASSERT_NO_FATAL_FAILURE(save_loopback_settings(root, port.port()));
  ServerProcess server(
      {"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:" + std::to_string(admin_port.port())});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();
  const HttpAnswer listed =
      http_request(admin_port.port(), "GET", "/api/v1/admin/linked-servers", {admin_origin(admin_port.port())});
  ASSERT_EQ(listed.status, 200) << listed.body;
  struct Case {
    const char* host;
    const char* redirect_target;
  };
  const std::vector<Case> cases = {
      {"checked.example", "true"},
      {"unchecked.example", "false"},
      {"unlisted.example", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto row = listed.body.find(std::string(R"("hostname":")") + c.host + "\"");
    ASSERT_NE(row, std::string::npos) << listed.body;
    const auto flag = listed.body.find(R"("redirectTarget":)", row);
    ASSERT_NE(flag, std::string::npos) << listed.body;
    EXPECT_EQ(listed.body.substr(flag + 17, std::string_view(c.redirect_target).size()), c.redirect_target)
        << listed.body;
  }
  EXPECT_EQ(server.finish_while_signalling(SIGTERM).exit_code, 0);
}

// A restore half done in the data root refuses --apply with its report line before any backup,
// and main.sqlite stays the empty target it was.
TEST(EndToEnd, AnApplyIntoADataRootWithARestoreLeftIsRefused) {
  struct Case {
    const char* state_file;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"pending-restore.sqlite", "pending-restore"},
      {"pending-restore.sqlite-shm", "pending-restore-leftovers"},
      {"main-before-restore.sqlite", "restore-rollback-present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state_file);
    ScratchDir scratch;
    ASSERT_NO_FATAL_FAILURE(prepare_apply(scratch));
    const auto folder = scratch / "facenap";
    const auto root = scratch / "root";
    std::filesystem::create_directories(root / "state");
    write_file(root / "state" / c.state_file, "x");
    const ProcessResult refused = run_within(
        {"import-facenap", "--source", folder.native(), "--data-root", root.native(), "--apply"},
        std::chrono::seconds(60));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find(std::string(R"("error":")") + c.error + "\""), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(root / "backups") && !std::filesystem::is_empty(root / "backups"));
    auto database = db::schema::open_main_database(root / "main.sqlite");
    ASSERT_TRUE(database) << database.error().message();
    auto connection = database->reader();
    ASSERT_TRUE(connection) << connection.error().message();
    const auto users =
        db::query_single_row(connection->connection(), "SELECT COUNT(*) FROM users", {}, db::read_integer_column);
    EXPECT_EQ(users.value_or(-1), 0);
  }
}

}  // namespace facenap_import_end_to_end
}  // namespace korvane::end_to_end
