// A console import staged before a restart and applied by the next start: written as the apply
// job writes it, then taken at "start" against the data root. Applied only while what it
// overwrites is what was confirmed; otherwise dropped with a "rejected" audit event; a request
// of another version is removed and reported; a failed swap puts main.sqlite back and leaves no
// copy behind; and a restart that could not be asked for leaves the request for the next start.
// Fixtures are written from the file formats; each line is commented with its fields.

#include "app/import/staged/staged_import_start.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "../../../admin/operations/registered_users/registered_users_fixture.hpp"
#include "../../../storage/db/temp_database.hpp"
#include "admin/operations/backup_restore/import_job_state.hpp"
#include "app/import/apply/import_passwords.hpp"
#include "app/import/preparation/import_preparation.hpp"
#include "app/import/review/import_error_document.hpp"
#include "app/import/staged/staged_import_request.hpp"
#include "app/import/staged/staged_request_file.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/sealed_text.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "state/channels/store/channel_store.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::staged_import {
namespace {

namespace fs = std::filesystem;
using admin::ImportTarget;
using T = ImportTarget;
using facenap_review::AdminImportError;
using import_preparation::StagedImportOutcome;

// [Server] ReportHost names the server.
constexpr std::string_view kConfig =
    "[Server]\r\n"                     // line 1
    "ReportHost=imported.example\r\n";  // line 2

// name, password form (16 letters a-p: none usable), level, downloads, uploads, last IP, last
// seen, state bits, points and three fields that are not read.
constexpr std::string_view kUsers =
    "# version 3\r\n"                                                  // line 1
    "alice abcdefghijklmnop 1 0 0 10.0.0.1 1700000000 0 0 0 0 0\r\n"   // line 2
    "bob abcdefghijklmnop 2 0 0 10.0.0.2 1700000000 0 0 0 0 0\r\n";    // line 3

// name pattern, address pattern, admin, banned at, expires at (0 never), reason.
constexpr std::string_view kBans = "mallory 10.0.0.9 admin 100 0 spam\r\n";  // line 1

// name, topic, member limit, level, moderated, private, topic changeable, bans, operators,
// voices, anonymous, count, anonymous label (the FaceNap layout).
constexpr std::string_view kChannels = "#new \"fresh\" 20 0 0 0 1 \"\" \"\" \"\" 0 0 anon\r\n";  // line 1

// The same with the installation's entrance password.
constexpr std::string_view kSecretConfig =
    "[Server]\r\n"                     // line 1
    "ReportHost=imported.example\r\n"  // line 2
    "LoginPass=entrance-Q7x\r\n";      // line 3

// host, port, my password, remote password, authentication, compression, relink, comment, forced IP.
constexpr std::string_view kSecretServers =
    "# Version 2\r\n"                                                   // line 1
    "peer.example 8888 mylink-Pw4 theirlink-Zk2 1 0 60 \"\" \"\"\r\n";  // line 2

// A user whose password field holds a usable password form.
std::string secret_users_file(std::string_view form) {
  return "# version 3\r\n"                                                                    // line 1
         "carol " + std::string(form) + " 1 0 0 10.0.0.3 1700000000 0 0 0 0 0\r\n";         // line 2
}

std::string staged_request_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int64_t count(const fs::path& root, const std::string& sql) {
  auto database = db::schema::open_main_database(root / "main.sqlite").value();
  auto connection = database.reader().value();
  return db::query_single_row(connection.connection(), sql, {}, db::read_integer_column).value();
}

std::string server_name(const fs::path& root) {
  auto database = db::schema::open_main_database(root / "main.sqlite").value();
  return open_nap_settings::load_or_bootstrap_open_nap_settings(database, "unused.example").value().settings.server_fqdn;
}

bool any_file_named(const fs::path& dir, std::string_view prefix) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    if (entry.path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

std::string describe(const StagedImportOutcome& outcome) {
  if (const auto* error = std::get_if<AdminImportError>(&outcome)) return facenap_review::import_error_document(*error);
  return std::to_string(outcome.index());
}

class StagedImportStart : public ::testing::Test {
 protected:
  void SetUp() override { fresh_root(); }

  // A new data root whose server settings were saved under the name korvane.example.
  void fresh_root() {
    temp_.emplace();
    auto database = db::schema::open_main_database(temp_->path()).value();
    ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(database, "korvane.example").has_value());
  }

  const fs::path& root() const { return temp_->dir(); }

  // What the apply job does for an import that needs a restart: review, passwords, request.
  std::expected<void, AdminImportError> try_stage(
      const facenap::ImportFileMap& files, const facenap_review::ImportTargets& targets,
      const backup_restore::AtomicWriteSteps& steps = backup_restore::real_atomic_write_steps()) {
    auto database = db::schema::open_main_database(temp_->path()).value();
    auto selection = facenap_review::load_selected_facenap_source(files, targets, std::nullopt);
    if (!selection) return std::unexpected(selection.error());
    auto prepared = import_preparation::prepare_facenap_import(std::move(*selection), database);
    if (!prepared) return std::unexpected(prepared.error());
    const auto confirmed = import_preparation::build_preview_summary(*prepared);
    auto passwords = import_apply::prepare_import_passwords(*prepared, [](std::uint64_t, std::uint64_t) {});
    if (!passwords) return std::unexpected(passwords.error());
    return write_staged_import_request(root(), database, prepared->selection, *passwords, confirmed, "root", steps);
  }
  void stage(const facenap::ImportFileMap& files, const facenap_review::ImportTargets& targets) {
    auto written = try_stage(files, targets);
    ASSERT_TRUE(written.has_value()) << facenap_review::import_error_document(written.error());
  }

  void store_channels(std::vector<channel::RegisteredChannel> channels) {
    auto database = db::schema::open_main_database(temp_->path()).value();
    const auto list = channel::load_registered_channels(database).value();
    ASSERT_TRUE(channel::replace_registered_channels(database, list.revision, channels).has_value());
  }

  void register_user(std::string name, std::uint8_t id) {
    db::Connection c = temp_->connect();
    registered_users::testing::insert_account(c, {.id_byte = id, .username = std::move(name), .level = 3});
  }

  std::int64_t import_events(std::string_view outcome) const {
    return count(root(), "SELECT count(*) FROM audit_events WHERE action = 'admin.import.facenap' AND outcome = '" +
                             std::string(outcome) + "'");
  }

  void expect_nothing_left() const {
    EXPECT_FALSE(fs::exists(staged_import_request_path(root())));
    EXPECT_FALSE(any_file_named(root() / "state", "facenap-import.sqlite"));
    EXPECT_FALSE(any_file_named(root() / "state", "pending-restore.sqlite"));
    EXPECT_FALSE(any_file_named(root() / "state", "main-before-restore.sqlite"));
  }

  // Refused as a malformed request is: reported and recorded once, the database as it was, and
  // nothing left for the next start.
  void expect_refused_as_malformed(const StagedImportOutcome& outcome) {
    ASSERT_TRUE(std::holds_alternative<AdminImportError>(outcome));
    EXPECT_EQ(describe(outcome), R"({"error":"request-format"})");
    expect_nothing_left();
    std::ostringstream lines;
    EXPECT_FALSE(import_preparation::report_staged_import_outcome(outcome, root(), lines));
    EXPECT_EQ(lines.str(), "KORVANE_FACENAP_IMPORT_FAILED report={\"error\":\"request-format\"}\n");
    EXPECT_EQ(import_events("failure"), 1);
    EXPECT_EQ(server_name(root()), "korvane.example");
    EXPECT_TRUE(std::holds_alternative<import_preparation::NothingStaged>(apply_staged_import_request(root())));
  }

  std::optional<db::testing::TempDatabase> temp_;
};

TEST_F(StagedImportStart, NothingStagedTouchesNothing) {
  const auto outcome = apply_staged_import_request(root());
  EXPECT_TRUE(std::holds_alternative<import_preparation::NothingStaged>(outcome)) << describe(outcome);
  EXPECT_FALSE(fs::exists(root() / "backups"));
}

TEST_F(StagedImportStart, AppliedWithEachTargetInForce) {
  struct Case {
    const char* name;
    facenap_review::ImportTargets targets;
    std::string server;
    std::int64_t users;
    std::int64_t bans;
    std::int64_t channels;
  };
  const Case cases[] = {
      {"settings and users", {T::Settings, T::Users}, "imported.example", 2, 0, 0},
      {"channels and bans", {T::Bans, T::Channels}, "korvane.example", 0, 1, 1},
      {"all but links", {T::Settings, T::Users, T::Bans, T::Channels}, "imported.example", 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_root();
    stage({{"config", std::string(kConfig)}, {"users", std::string(kUsers)}, {"bans", std::string(kBans)},
           {"channels", std::string(kChannels)}},
          c.targets);
    // The staged request holds no password in the clear.
    std::ifstream in(staged_import_request_path(root()), std::ios::binary);
    const std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(request.find("unusable-"), std::string::npos);

    const auto outcome = apply_staged_import_request(root());
    const auto* applied = std::get_if<import_preparation::StagedApplied>(&outcome);
    ASSERT_NE(applied, nullptr) << describe(outcome);
    EXPECT_TRUE(fs::exists(root() / "backups" / applied->backup_file));
    expect_nothing_left();
    EXPECT_EQ(server_name(root()), c.server);
    EXPECT_EQ(count(root(), "SELECT count(*) FROM users WHERE username IN ('alice', 'bob')"), c.users);
    EXPECT_EQ(count(root(), "SELECT count(*) FROM ban_entries WHERE username = 'mallory'"), c.bans);
    EXPECT_EQ(count(root(), "SELECT count(*) FROM registered_channels WHERE name = '#new'"), c.channels);
    EXPECT_EQ(import_events("applied"), 1);
    // Consumed: the next start finds nothing.
    EXPECT_TRUE(std::holds_alternative<import_preparation::NothingStaged>(apply_staged_import_request(root())));
  }
}

TEST_F(StagedImportStart, AChangeSinceTheReviewDropsTheImport) {
  stage({{"config", std::string(kConfig)}, {"users", std::string(kUsers)}}, {T::Settings, T::Users});
  // Registered after the review, under a name the import would overwrite.
  register_user("Bob", 7);
  const auto outcome = apply_staged_import_request(root());
  EXPECT_TRUE(std::holds_alternative<import_preparation::StagedNotApplied>(outcome)) << describe(outcome);
  expect_nothing_left();
  EXPECT_EQ(server_name(root()), "korvane.example");
  EXPECT_EQ(import_events("rejected"), 1);
  EXPECT_EQ(count(root(), "SELECT count(*) FROM audit_events WHERE outcome = 'rejected' AND details_json = "
                          "'{\"reason\":\"changed\",\"targets\":[\"settings\",\"users\"]}'"),
            1);
  EXPECT_FALSE(fs::exists(root() / "backups"));
}

TEST_F(StagedImportStart, ARequestOfAnotherVersionIsRemovedAndReported) {
  stage({{"config", std::string(kConfig)}}, {T::Settings});
  std::ifstream in(staged_import_request_path(root()), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  ASSERT_TRUE(text.starts_with(R"({"version":3,)"));
  text.replace(0, 12, R"({"version":2)");
  std::ofstream(staged_import_request_path(root()), std::ios::binary | std::ios::trunc) << text;

  expect_refused_as_malformed(apply_staged_import_request(root()));
}

TEST_F(StagedImportStart, TheRequestHoldsNoSecretOfItsFilesInTheClear) {
  const std::string form = security::slavanap_encode_password("user-Secret5").expose().to_string();
  const facenap::ImportFileMap files{{"config", std::string(kSecretConfig)},
                                     {"servers", std::string(kSecretServers)},
                                     {"users", secret_users_file(form)}};
  stage(files, {T::Settings, T::Users, T::Links});
  const std::string text = staged_request_text(staged_import_request_path(root()));
  for (const std::string_view clear : {std::string_view("entrance-Q7x"), std::string_view("mylink-Pw4"),
                                       std::string_view("theirlink-Zk2"), std::string_view(form),
                                       std::string_view("ReportHost"), std::string_view("peer.example")}) {
    // Neither as text nor as the numbers of its bytes.
    std::string numbers;
    for (const char byte : clear) numbers += std::to_string(static_cast<unsigned char>(byte)) + ",";
    numbers.pop_back();
    EXPECT_EQ(text.find(clear), std::string::npos) << clear << " in " << text;
    EXPECT_EQ(text.find(numbers), std::string::npos) << numbers << " in " << text;
  }
  // Opened under the key main.sqlite keeps, every file is its bytes again.
  const auto taken = take_staged_import_request(root());
  ASSERT_TRUE(taken.has_value() && taken->has_value());
  auto database = db::schema::open_main_database(root() / "main.sqlite").value();
  const auto key = security::load_or_create_application_secret(database).value();
  const auto opened = open_staged_files((*taken)->files, key);
  ASSERT_TRUE(opened.has_value()) << facenap_review::import_error_document(opened.error());
  EXPECT_EQ(*opened, files);
}

TEST_F(StagedImportStart, AFileThatDoesNotOpenRefusesTheRequest) {
  std::array<std::uint8_t, security::kApplicationKeyBytes> other_bytes{};
  other_bytes.fill(0x5a);
  const auto other_key = security::ApplicationKey::from_bytes(other_bytes).value();
  const std::string under_other_key = security::seal_base64(other_key, kConfig).value();
  struct Case {
    const char* name;
    // The JSON value written under "config" in place of the sealed one.
    std::function<std::string(std::string sealed)> value;
  };
  const Case cases[] = {
      {"sealed under another key", [&](std::string) { return '"' + under_other_key + '"'; }},
      {"altered after it was sealed",
       [](std::string sealed) {
         char& middle = sealed[sealed.size() / 2];
         middle = middle == 'A' ? 'B' : 'A';
         return '"' + sealed + '"';
       }},
      {"no sealed text at all", [](std::string) { return std::string(R"("[Server]")"); }},
      {"its bytes in the clear, one number each",
       [](std::string) { return std::string("[91,83,101,114,118,101,114,93]"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_root();
    stage({{"config", std::string(kConfig)}}, {T::Settings});
    std::string text = staged_request_text(staged_import_request_path(root()));
    const std::string member = R"("config":")";
    const auto begin = text.find(member);
    ASSERT_NE(begin, std::string::npos) << text;
    const auto value_begin = begin + member.size() - 1;
    const auto value_end = text.find('"', value_begin + 1) + 1;
    const std::string sealed = text.substr(value_begin + 1, value_end - value_begin - 2);
    text.replace(value_begin, value_end - value_begin, c.value(sealed));
    std::ofstream(staged_import_request_path(root()), std::ios::binary | std::ios::trunc) << text;

    expect_refused_as_malformed(apply_staged_import_request(root()));
  }
}

TEST_F(StagedImportStart, AFailedSwapPutsTheDatabaseBackAndLeavesNoCopy) {
  stage({{"config", std::string(kConfig)}}, {T::Settings});
  auto files = backup_restore::real_swap_file_system();
  const auto real_rename = files.rename;
  // The pending copy cannot be moved into place; moving main.sqlite aside and back works.
  files.rename = [real_rename](const fs::path& from, const fs::path& to) {
    if (from.filename() == "pending-restore.sqlite") return std::make_error_code(std::errc::io_error);
    return real_rename(from, to);
  };
  const auto outcome = apply_staged_import_request(root(), files);
  ASSERT_TRUE(std::holds_alternative<AdminImportError>(outcome));
  EXPECT_NE(describe(outcome).find(R"("error":"swap-recovered")"), std::string::npos) << describe(outcome);
  expect_nothing_left();
  EXPECT_EQ(server_name(root()), "korvane.example");
  EXPECT_TRUE(any_file_named(root() / "backups", "main-pre-import-"));
}

TEST_F(StagedImportStart, ARestartThatCannotBeAskedForLeavesTheRequestForTheNextStart) {
  struct Case {
    const char* name;
    bool restart_works;
    std::string state;
  };
  const Case cases[] = {
      {"the restart hook fails", false, R"({"state":"failed","error":{"error":"restart"}})"},
      {"the restart hook works", true, R"({"state":"restarting"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_root();
    stage({{"config", std::string(kConfig)}}, {T::Settings});
    backup_restore::ImportJobShared job;
    job.start_job();
    const bool works = c.restart_works;
    job.end_job(backup_restore::JobTakesEffectAtRestart{}, [works]() -> std::expected<void, std::string> {
      if (!works) return std::unexpected(std::string("failed to spawn new process"));
      return {};
    });
    EXPECT_EQ(backup_restore::write_import_job_state(job.snapshot().job), c.state);
    EXPECT_TRUE(fs::exists(staged_import_request_path(root())));
    // Whoever starts the server next applies it.
    const auto outcome = apply_staged_import_request(root());
    EXPECT_TRUE(std::holds_alternative<import_preparation::StagedApplied>(outcome)) << describe(outcome);
    EXPECT_EQ(server_name(root()), "imported.example");
  }
}

TEST_F(StagedImportStart, NoRequestIsWrittenWhileARestoreIsHalfDone) {
  struct Case {
    const char* name;
    const char* present;  // in the state folder
    std::string error;
  };
  const Case cases[] = {
      {"a pending restore", "pending-restore.sqlite", R"("error":"pending-restore",)"},
      {"a pending restore's companion alone", "pending-restore.sqlite-wal", R"("error":"pending-restore-leftovers",)"},
      {"a rollback copy", "main-before-restore.sqlite", R"("error":"restore-rollback-present",)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_root();
    fs::create_directories(root() / "state");
    std::ofstream(root() / "state" / c.present) << "x";
    const auto written = try_stage({{"config", std::string(kConfig)}}, {T::Settings});
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(facenap_review::import_error_document(written.error()).find(c.error), std::string::npos)
        << facenap_review::import_error_document(written.error());
    EXPECT_FALSE(fs::exists(staged_import_request_path(root())));
  }
}

TEST_F(StagedImportStart, AFailedWriteIsRequestIoAndKeepsTheEarlierRequest) {
  stage({{"config", std::string(kConfig)}}, {T::Settings});
  std::ifstream in(staged_import_request_path(root()), std::ios::binary);
  const std::string earlier((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  auto steps = backup_restore::real_atomic_write_steps();
  steps.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::read_only_file_system); };
  const auto written = try_stage({{"config", std::string(kConfig)}, {"users", std::string(kUsers)}},
                                 {T::Settings, T::Users}, steps);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, facenap_review::AdminImportErrorKind::RequestIo);
  std::ifstream again(staged_import_request_path(root()), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), earlier);
  EXPECT_FALSE(fs::exists(staged_import_request_temporary_path(root())));
}

TEST_F(StagedImportStart, AStoredChannelTheImportReplacesMovesToTheEndAsImported) {
  // Moderated as stored; the channels file's one is not, and a list write would keep the flag of
  // a channel it still finds stored.
  channel::RegisteredChannel replaced{.name = "#NEW", .topic = "stored", .is_moderated = true};
  channel::RegisteredChannel kept{.name = "#keep", .topic = "stays"};
  store_channels({replaced, kept});
  stage({{"channels", std::string(kChannels)}}, {T::Channels});
  // A copy left by an earlier start that failed is removed before the build.
  std::ofstream(root() / "state" / "facenap-import.sqlite") << "not a database";
  std::ofstream(root() / "state" / "facenap-import.sqlite-wal") << "not a log";

  const auto outcome = apply_staged_import_request(root());
  ASSERT_TRUE(std::holds_alternative<import_preparation::StagedApplied>(outcome)) << describe(outcome);
  expect_nothing_left();
  auto database = db::schema::open_main_database(root() / "main.sqlite").value();
  const auto list = channel::load_registered_channels(database).value();
  ASSERT_EQ(list.channels.size(), 2u);
  EXPECT_EQ(list.channels[0].name, "#keep");
  EXPECT_EQ(list.channels[0].topic, "stays");
  EXPECT_EQ(list.channels[1].name, "#new");
  EXPECT_EQ(list.channels[1].topic, "fresh");
  EXPECT_FALSE(list.channels[1].is_moderated);
}

}  // namespace
}  // namespace korvane::staged_import
