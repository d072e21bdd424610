// An admin import prepared against a main database the test fills: the stored settings or the
// imported ones in force, the channels merged, the users, bans and links met, the review and
// the confirmed preview built from it, and the refusals that end the preparation. Fixtures are
// written from the file formats; each line is commented with its fields.

#include "app/import/preparation/import_preparation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "../../../admin/operations/registered_users/registered_users_fixture.hpp"
#include "../../../storage/db/temp_database.hpp"
#include "app/import/facenap_import_plan.hpp"
#include "app/import/facenap_source.hpp"
#include "app/import/import_selection.hpp"
#include "app/import/review/import_error_document.hpp"
#include "base/json/record_reader.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "state/channels/store/channel_store.hpp"
#include "data_roots/scratch_dir.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/settings_sections.hpp"
#include "storage/dynvale/dynvale_state_store.hpp"

namespace korvane::import_preparation {
namespace {

using admin::ImportTarget;
using T = ImportTarget;

constexpr std::int64_t kNow = 1800000000;

// [Server] ReportHost names the server; [Console] User the console user.
std::string config_with_console(std::string_view console) {
  return "[Server]\r\n"                          // line 1
         "ReportHost=korvane.example\r\n"        // line 2
         "[Console]\r\n"                         // line 3
         "User=" + std::string(console) + "\r\n";  // line 4
}

// name, password form (16 letters a-p: none usable), level, downloads, uploads, last IP, last
// seen, state bits, points and three fields that are not read.
std::string users_file() {
  return "# version 3\r\n"                                                  // line 1
         "alice abcdefghijklmnop 1 0 0 10.0.0.1 1700000000 0 0 0 0 0\r\n"   // line 2: meets Alice
         "bob abcdefghijklmnop 2 0 0 10.0.0.2 1700000000 0 0 0 0 0\r\n"     // line 3: new
         "bad\x01name abcdefghijklmnop 1 0 0 10.0.0.3 1700000000 0 0 0 0 0\r\n";  // line 4: invalid name
}

// name pattern, address pattern, admin, banned at, expires at (0 never), reason.
std::string bans_file() {
  return "eve *.*.* admin 100 0 spam\r\n"       // line 1: the key eve!*, stored
         "mallory 10.0.0.9 admin 100 0 x\r\n";  // line 2: new
}

// name, topic, member limit, level, moderated, private, topic changeable, bans, operators,
// voices, anonymous, count, anonymous label (the FaceNap layout).
std::string channels_file(std::string_view limit = "50") {
  return "#LOBBY \"imported\" " + std::string(limit) + " 1 0 0 1 \"\" \"\" \"\" 0 0 anon\r\n"  // line 1
         "#new \"fresh\" 20 0 0 0 1 \"\" \"\" \"\" 0 0 anon\r\n";                             // line 2
}

class ImportPreparationTest : public ::testing::Test {
 protected:
  void SetUp() override { database_.emplace(db::schema::open_main_database(temp_.path()).value()); }

  void save_settings() {
    ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database_, "korvane.example").has_value());
  }

  void save_settings_with_two_byte_names(bool allowed) {
    auto loaded = open_nap_settings::load_or_bootstrap_open_nap_settings(*database_, "korvane.example");
    ASSERT_TRUE(loaded.has_value());
    auto settings = loaded->settings;
    settings.allow_two_byte_username = allowed;
    ASSERT_TRUE(open_nap_settings::save_open_nap_settings(*database_, static_cast<std::uint64_t>(loaded->revision),
                                                          std::move(settings), "admin")
                    .has_value());
  }

  void register_alice() {
    db::Connection c = temp_.connect();
    registered_users::testing::insert_account(c, {.id_byte = 1, .username = "Alice", .level = 3});
  }

  std::expected<PreparedImport, AdminImportError> prepare(facenap::ImportFileMap files,
                                                          facenap_review::ImportTargets targets,
                                                          facenap_review::ChannelChoice channels = std::nullopt) {
    auto selection = facenap_review::load_selected_facenap_source(files, targets, channels, kNow);
    if (!selection) return std::unexpected(selection.error());
    return prepare_facenap_import(std::move(*selection), *database_);
  }

  db::testing::TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
};

TEST_F(ImportPreparationTest, WithoutSavedSettingsOnlyAnImportOfSettingsProceeds) {
  auto users_only = prepare({{"users", users_file()}}, {T::Users});
  ASSERT_FALSE(users_only.has_value());
  EXPECT_EQ(facenap_review::import_error_document(users_only.error()), R"({"error":"settings-not-initialized"})");

  auto with_settings = prepare({{"config", config_with_console("Operator")}, {"users", users_file()}},
                               {T::Settings, T::Users});
  ASSERT_TRUE(with_settings.has_value()) << facenap_review::import_error_document(with_settings.error());
  EXPECT_EQ(with_settings->effective.server_fqdn, "korvane.example");
  EXPECT_EQ(with_settings->effective.console_username, "Operator");
  EXPECT_TRUE(with_settings->settings_plan.has_value());
  EXPECT_TRUE(with_settings->preview.restart_required);
}

TEST_F(ImportPreparationTest, UsersBansAndTheirConfirmedPreview) {
  save_settings();
  register_alice();
  {
    db::Connection c = temp_.connect();
    db::testing::exec(c,
                      "INSERT INTO ban_entries (id, username, ip_address, banned_at_utc, reason) "
                      "VALUES (x'01', 'EVE', NULL, '2024-01-01 00:00:00', 'r')");
  }
  auto prepared = prepare({{"users", users_file()}, {"bans", bans_file()}, {"config", "ignored"}}, {T::Users, T::Bans});
  ASSERT_TRUE(prepared.has_value()) << facenap_review::import_error_document(prepared.error());
  EXPECT_FALSE(prepared->settings_plan.has_value());
  EXPECT_FALSE(prepared->channel_merge.has_value());
  ASSERT_TRUE(prepared->overwritten_bans.has_value());
  EXPECT_EQ(*prepared->overwritten_bans, (std::vector<std::string>{"eve!*"}));

  const ImportPreview& preview = prepared->preview;
  EXPECT_FALSE(preview.restart_required);
  ASSERT_TRUE(preview.users.has_value());
  EXPECT_EQ(preview.users->imported, 2u);
  EXPECT_EQ(preview.users->added, 1u);
  ASSERT_EQ(preview.users->overwritten.size(), 1u);
  EXPECT_EQ(preview.users->overwritten[0].name, "Alice");
  EXPECT_EQ(preview.users->overwritten[0].new_name, "alice");
  ASSERT_TRUE(preview.bans.has_value());
  EXPECT_EQ(preview.bans->imported, 2u);
  EXPECT_EQ(preview.bans->added, 1u);

  const import_review::ConfirmedPreview summary = build_preview_summary(*prepared);
  EXPECT_EQ(json::write_json(summary).value(),
            R"({"settings":[],"users":[["Alice",3]],"notImportedUsers":[4],"bans":["eve!*"],"channels":[],"links":[]})");

  // A change of the database between review and apply changes what is confirmed.
  {
    db::Connection c = temp_.connect();
    db::testing::exec(c, "DELETE FROM ban_entries");
  }
  auto again = prepare({{"users", users_file()}, {"bans", bans_file()}}, {T::Users, T::Bans});
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(build_preview_summary(*again), summary);
  EXPECT_TRUE(build_preview_summary(*again).bans.empty());
}

TEST_F(ImportPreparationTest, ImportedChannelsAreMergedIntoTheRegisteredOnes) {
  save_settings();
  const auto list = channel::load_registered_channels(*database_).value();
  channel::RegisteredChannel lobby;
  lobby.name = "#Lobby";
  channel::RegisteredChannel help;
  help.name = "#help";
  ASSERT_TRUE(channel::replace_registered_channels(*database_, list.revision, std::vector{lobby, help}).has_value());

  auto prepared = prepare({{"channels", channels_file()}}, {T::Channels});
  ASSERT_TRUE(prepared.has_value()) << facenap_review::import_error_document(prepared.error());
  ASSERT_TRUE(prepared->channel_merge.has_value());
  EXPECT_EQ(prepared->channel_merge->replaced_names, (std::vector<std::string>{"#Lobby"}));
  std::vector<std::string> merged;
  for (const auto& channel : prepared->snapshot.registered_channels) merged.push_back(channel.name);
  EXPECT_EQ(merged, (std::vector<std::string>{"#help", "#LOBBY", "#new"}));
  ASSERT_TRUE(prepared->preview.channels.has_value());
  EXPECT_EQ(prepared->preview.channels->imported, 2u);
  EXPECT_EQ(prepared->preview.channels->added, 1u);
  EXPECT_TRUE(prepared->preview.restart_required);
  EXPECT_EQ(build_preview_summary(*prepared).channels, (std::vector<std::string>{"#Lobby"}));

  // Without the channels target the registered list is the stored one.
  auto without = prepare({{"channels", channels_file()}, {"bans", bans_file()}}, {T::Bans});
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->channel_merge.has_value());
  EXPECT_EQ(without->snapshot.registered_channels.size(), 2u);
}

// ユーザ (CP932) on line 2, a name valid only with two-byte names allowed.
std::string two_byte_users_file() {
  return "# version 3\r\n"                                                                 // line 1
         "\x83\x86\x81\x5b\x83\x55 abcdefghijklmnop 1 0 0 10.0.0.1 1700000000 0 0 0 0 0\r\n";  // line 2
}

// Without its settings the import keeps the stored rule and refuses the name; with them it
// allows two-byte names for the user it takes, who could never log in otherwise (as the command
// line's import does).
TEST_F(ImportPreparationTest, TwoByteNamesFollowTheSettingsInForce) {
  struct Case {
    const char* name;
    bool stored_allowed;
    facenap_review::ImportTargets targets;
    std::uint64_t imported;
    std::vector<std::string> reasons;
    bool allowed_after;
  };
  const std::vector<Case> cases = {
      {"switch off, users only", false, {T::Users}, 0, {"two-byte-name-not-allowed"}, false},
      {"switch on, users only", true, {T::Users}, 1, {}, true},
      {"switch on, kept by the imported settings", true, {T::Settings, T::Users}, 1, {}, true},
      {"switch off, turned on by the imported settings", false, {T::Settings, T::Users}, 1, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_settings_with_two_byte_names(c.stored_allowed);
    auto prepared =
        prepare({{"users", two_byte_users_file()}, {"config", config_with_console("Operator")}}, c.targets);
    ASSERT_TRUE(prepared.has_value()) << facenap_review::import_error_document(prepared.error());
    ASSERT_TRUE(prepared->preview.users.has_value());
    EXPECT_EQ(prepared->preview.users->imported, c.imported);
    std::vector<std::string> reasons;
    for (const auto& row : prepared->preview.users->not_imported) {
      reasons.push_back(row.reason);
      EXPECT_EQ(row.line, 2u);
      EXPECT_EQ(row.name, "\u30e6\u30fc\u30b6");
    }
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_EQ(prepared->effective.allow_two_byte_username, c.allowed_after);
    if (prepared->settings_plan) {
      EXPECT_EQ(prepared->settings_plan->assembly.settings.allow_two_byte_username, c.allowed_after);
    }
  }
}

TEST_F(ImportPreparationTest, TheMappingsDiagnosticLineReachesStandardError) {
  const std::string config = "[Server]\r\n"                      // line 1
                             "ReportHost=korvane.example\r\n"    // line 2
                             "Stats=1000\r\n";                   // line 3: one second, below the range kept
  ::testing::internal::CaptureStderr();
  auto prepared = prepare({{"config", config}}, {T::Settings});
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(prepared.has_value()) << facenap_review::import_error_document(prepared.error());
  EXPECT_NE(diagnostics.find("KORVANE_FACENAP_IMPORT_DEGRADED error_id=stats-out-of-range\n"), std::string::npos)
      << diagnostics;
}

// name, password form, level, downloads, uploads, last IP, last seen, state bits, points and
// three fields that are not read; each line that is not taken says why in its comment.
std::string crafted_users_file() {
  const std::string rest = " 0 0 10.0.0.1 1700000000 0 0 0 0 0\r\n";
  return "early abcdefghijklmnop 1" + rest +                          // line 1: before the header
         "# version 3\r\n" +                                          // line 2
         "\x82 abcdefghijklmnop 1" + rest +                            // line 3: not CP932
         "numx abcdefghijklmnop x" + rest +                             // line 4: level not a number
         "badip abcdefghijklmnop 1 0 0 999.1.1.1 1700000000 0 0 0 0 0\r\n" +  // line 5: no address
         "high abcdefghijklmnop 6" + rest +                             // line 6: level above 5
         "cons abcdefghijklmnop 5" + rest +                             // line 7: the console's level
         "carol abcdefghijklmnop 1" + rest +                            // line 8: taken
         "CAROL abcdefghijklmnop 1" + rest +                            // line 9: carol again
         "bad\x01name abcdefghijklmnop 1" + rest +                      // line 10: a control character
         "chanserv abcdefghijklmnop 1" + rest;                          // line 11: a reserved word
}

TEST_F(ImportPreparationTest, CraftedBadUserLinesAreListedWithTheirReasonsInTheReview) {
  save_settings();
  auto prepared = prepare({{"users", crafted_users_file()}}, {T::Users});
  ASSERT_TRUE(prepared.has_value()) << facenap_review::import_error_document(prepared.error());
  EXPECT_EQ(import_review::write_import_preview(prepared->preview).value(),
            R"({"restartRequired":false,"targets":["users"],"users":{"added":1,"clearedLeechActivity":0,"imported":1,)"
            R"("layout":"facenap","notImported":[)"
            R"({"line":1,"name":"early","reason":"before-version-header"},)"
            R"({"line":3,"name":null,"reason":"undecodable"},)"
            R"({"line":4,"name":"numx","reason":"invalid-number"},)"
            R"({"line":5,"name":"badip","reason":"invalid-ip-address"},)"
            R"({"line":6,"name":"high","reason":"invalid-level"},)"
            R"({"line":7,"name":"cons","reason":"console-level"},)"
            R"({"line":9,"name":"CAROL","reason":"duplicate-name"},)"
            R"({"line":10,"name":"bad\u0001name","reason":"invalid-name"},)"
            R"({"line":11,"name":"chanserv","reason":"reserved-name"}],)"
            R"("overwritten":[],"passwordReissue":[]}})");
  EXPECT_EQ(build_preview_summary(*prepared).not_imported_users,
            (std::vector<std::uint64_t>{1, 3, 4, 5, 6, 7, 9, 10, 11}));
}

TEST_F(ImportPreparationTest, TheDynvaleHostNameNamesTheServerOverReportHost) {
  dynvale_store::StoredLink link;
  link.hosts.push_back({.fqdn = "dyn.example"});
  link.primary = "dyn.example";
  ASSERT_TRUE(dynvale_store::write_link_state(*database_, link).has_value());
  auto prepared = prepare({{"config", config_with_console("Operator")}}, {T::Settings});
  ASSERT_TRUE(prepared.has_value()) << facenap_review::import_error_document(prepared.error());
  EXPECT_EQ(prepared->effective.server_fqdn, "dyn.example");

  // A link state that cannot be read stops an import of settings, and only that.
  {
    db::Connection c = temp_.connect();
    ASSERT_TRUE(db::upsert_settings_section_json(c, "dynvale", "[1]", "test").has_value());
  }
  auto unreadable = prepare({{"config", config_with_console("Operator")}}, {T::Settings});
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(facenap_review::import_error_document(unreadable.error()), R"({"error":"dynvale-link-unreadable"})");
  save_settings();
  EXPECT_TRUE(prepare({{"users", users_file()}}, {T::Users}).has_value());
}

TEST_F(ImportPreparationTest, Refusals) {
  save_settings();
  register_alice();
  struct Case {
    const char* name;
    facenap::ImportFileMap files;
    facenap_review::ImportTargets targets;
    std::string document;
  };
  const std::vector<Case> cases = {
      // A registered channel holds 2 to 65535 members: the file's 0 and 1 are no limit it can hold.
      {"a member limit of 0", {{"channels", channels_file("0")}}, {T::Channels},
       R"({"error":"channel-rejected","field":"member-limit","file":"channels","limit":0,"line":1,)"
       R"("reason":"member-limit-below-two"})"},
      {"a member limit of 1", {{"channels", channels_file("1")}}, {T::Channels},
       R"({"error":"channel-rejected","field":"member-limit","file":"channels","limit":1,"line":1,)"
       R"("reason":"member-limit-below-two"})"},
      {"a two-byte operator name while two-byte names are off",
       {{"channels", "#ops \"t\" 50 1 0 0 1 \"\" \"\x83\x65\x83\x58\x83\x67\" \"\" 0 0 anon\r\n"}}, {T::Channels},
       R"({"error":"channel-rejected","field":"operators","file":"channels","line":1,"reason":"invalid-user-name"})"},
      {"a two-byte voice name while two-byte names are off",
       {{"channels", "#ops \"t\" 50 1 0 0 1 \"\" \"\" \"\x83\x65\x83\x58\x83\x67\" 0 0 anon\r\n"}}, {T::Channels},
       R"({"error":"channel-rejected","field":"voices","file":"channels","line":1,"reason":"invalid-user-name"})"},
      {"the imported console user is a registered user",
       {{"config", config_with_console("ALICE")}},
       {T::Settings},
       R"({"error":"setting-name-registered","setting":"console-username"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare(c.files, c.targets);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(facenap_review::import_error_document(prepared.error()), c.document);
  }
}

// host, port, my password, remote password, authentication, compression, relink, comment, forced IP.
TEST_F(ImportPreparationTest, ALinkToThisServersOwnNameIsRefusedOnItsLine) {
  save_settings();  // the server's name: korvane.example
  const std::string servers = "# Version 2\r\n"                                         // line 1
                              "peer.example 8888 a b 1 0 60 \"\" \"\"\r\n"             // line 2
                              "Korvane.Example 8889 a b 1 0 60 \"\" \"\"\r\n";         // line 3: this server
  auto prepared = prepare({{"servers", servers}}, {T::Links});
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(facenap_review::admin_import_error_id(prepared.error()), "servers");
  const std::string document = facenap_review::import_error_document(prepared.error());
  EXPECT_NE(document.find(R"("error":"servers","field":"host","line":3,)"), std::string::npos) << document;
  EXPECT_NE(document.find(R"("reason":"same-as-server-name")"), std::string::npos) << document;

  // A host that differs in any byte but the letter case is another server.
  auto other = prepare({{"servers", "# Version 2\r\nkorvane.example. 8888 a b 1 0 60 \"\" \"\"\r\n"}}, {T::Links});
  ASSERT_TRUE(other.has_value()) << facenap_review::import_error_document(other.error());
  ASSERT_TRUE(other->preview.links.has_value());
  EXPECT_EQ(other->preview.links->imported, 1u);
  EXPECT_FALSE(other->preview.links->skipped.has_value());
}

// name, topic, member limit, level, moderated, private, topic changeable, bans, operators,
// voices (the SlavaNap layout).
constexpr std::string_view kTwoChannels =
    "#a \"first\" 20 0 0 0 1 \"\" \"\" \"\"\r\n"   // line 1
    "#b \"second\" 20 0 0 0 1 \"\" \"\" \"\"\r\n";  // line 2

TEST_F(ImportPreparationTest, APreviewReadsOnlyTheFilesItsSelectionNeeds) {
  save_settings();
  test_helpers::ScratchDir scratch;
  const std::filesystem::path folder = scratch / "install";
  std::filesystem::create_directory(folder);
  const auto write = [&folder](const std::string& name, std::string_view bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  };
  write("channels", kTwoChannels);
  write("chmotd.#a", "welcome to a\r\n");
  write("chmotd.#b", "welcome to b\r\n");
  write("chmotd.#A", "no channel of this name\r\n");
  write("users", users_file());
  write("bans", bans_file());
  write("motd", "hello\r\n");
  const auto listing = facenap::list_import_folder(folder.native()).value();

  struct Case {
    const char* name;
    facenap_review::ImportTargets targets;
    facenap_review::ChannelChoice channels;
    std::set<std::string> read;
    std::vector<std::string> unused_motd_files;
  };
  const std::vector<Case> cases = {
      {"users only", {T::Users}, std::nullopt, {"users"}, {}},
      {"every channel message file", {T::Channels}, std::nullopt,
       {"channels", "chmotd.#A", "chmotd.#a", "chmotd.#b"}, {"chmotd.#A"}},
      {"the chosen channel's message file only, case kept", {T::Channels}, std::set<std::string>{"#a"},
       {"channels", "chmotd.#a"}, {}},
      // "#A" picks the channel #a, whose message file is the one the channels file spells.
      {"a channel chosen in another letter case", {T::Channels}, std::set<std::string>{"#A"},
       {"channels", "chmotd.#a"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto computed = compute_import_preview(folder.native(), listing, c.targets, c.channels, *database_, kNow);
    ASSERT_TRUE(computed.has_value()) << facenap_review::import_error_document(computed.error());
    EXPECT_EQ(facenap_import::collect_file_names(computed->files), c.read);
    EXPECT_EQ(computed->summary, build_preview_summary(computed->prepared));
    if (computed->prepared.preview.channels) {
      EXPECT_EQ(computed->prepared.preview.channels->unused_motd_files, c.unused_motd_files);
    }
  }

  // The settings target needs its configuration file, which this folder lacks.
  auto settings = compute_import_preview(folder.native(), listing, {T::Settings}, std::nullopt, *database_, kNow);
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(facenap_review::import_error_document(settings.error()), R"({"error":"missing-file","file":"config"})");

  // A file gone between the listing and the preview cannot be read.
  std::filesystem::remove(folder / "users");
  auto gone = compute_import_preview(folder.native(), listing, {T::Users}, std::nullopt, *database_, kNow);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(facenap_review::import_error_document(gone.error()), R"({"error":"unreadable","file":"users"})");
}

// The console's review and the command line's plan screen one folder's users alike: a name the
// imported settings reserve (the console user, a level name, the login message's sender, a
// fragment of the user-id blacklist), met in another letter case, is refused by both.
TEST_F(ImportPreparationTest, TheConsoleAndTheCommandLineReserveTheSameUsers) {
  const std::string rest = " abcdefghijklmnop 1 0 0 10.0.0.1 1700000000 0 0 0 0 0\r\n";
  const std::string arashi = "\x8d\x72\x82\xe7\x82\xb5";  // a two-byte fragment in CP932
  struct Case {
    const char* name;
    std::string config;
    std::string user;
  };
  const std::vector<Case> cases = {
      {"the console user", "[Console]\r\nUser=Kanrinin\r\n", "KANRININ"},
      {"a level name",
       "[Levels]\r\nLeech=L\r\nUser=U\r\nModerator=M\r\nAdmin=Kanrinin\r\nElite=E\r\nConsole=C\r\n", "KANRININ"},
      {"the login message's sender", "[Other]\r\nLoginIMUser=Uketsuke\r\n", "uketsuke"},
      {"a blacklisted fragment", "[Other5]\r\nBlockIdNameEnabled=1\r\nBlockIdName=" + arashi + "\r\n",
       arashi + "\x91\xbe\x98\x59"},
  };
  save_settings_with_two_byte_names(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string config = "[Server]\r\nReportHost=korvane.example\r\n" + c.config;
    const std::string users = "# version 3\r\n" + c.user + rest + "carol" + rest;  // lines 2 and 3
    test_helpers::ScratchDir scratch;
    const std::filesystem::path folder = scratch / "install";
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "config", std::ios::binary) << config;
    std::ofstream(folder / "users", std::ios::binary) << users;
    std::ofstream(folder / "servers", std::ios::binary) << "# Version 2\r\n";

    std::ostringstream diagnostics;
    auto source = facenap_import::load_facenap_source(folder.native(), kNow, diagnostics);
    ASSERT_TRUE(source.has_value()) << facenap::display_import_error(source.error());
    auto plan = facenap_import::plan_facenap_import(*source, *database_);
    ASSERT_TRUE(plan.has_value()) << facenap::display_import_error(plan.error());
    EXPECT_EQ(plan->reserved_name_lines, (std::vector<std::uint64_t>{2}));

    auto prepared = prepare({{"config", config}, {"users", users}}, {T::Settings, T::Users});
    ASSERT_TRUE(prepared.has_value()) << facenap_review::import_error_document(prepared.error());
    ASSERT_TRUE(prepared->preview.users.has_value());
    EXPECT_EQ(prepared->preview.users->imported, 1u);
    std::vector<std::uint64_t> reserved;
    for (const auto& row : prepared->preview.users->not_imported) {
      if (row.reason == "reserved-name") reserved.push_back(row.line);
    }
    EXPECT_EQ(reserved, plan->reserved_name_lines);
  }
}

}  // namespace
}  // namespace korvane::import_preparation
