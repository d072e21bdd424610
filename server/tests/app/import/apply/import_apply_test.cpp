// A reviewed console import made real against a main database the test fills: the passwords
// hashed (over several threads, progress in list order), the audit summary, and the immediate
// apply with its refusals. Fixtures are written from the file formats; each line is commented
// with its fields, and the SlavaNap password forms are computed from known passwords.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../../admin/operations/registered_users/registered_users_fixture.hpp"
#include "../../../storage/db/temp_database.hpp"
#include "app/import/apply/import_passwords.hpp"
#include "app/import/apply/import_summary_document.hpp"
#include "app/import/apply/reviewed_import.hpp"
#include "app/import/review/import_error_document.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/password_hash.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::import_apply {
namespace {

using admin::ImportTarget;
using T = ImportTarget;

std::string form(std::string_view password) { return security::slavanap_encode_password(password).expose().to_string(); }

// name, password form, level, downloads, uploads, last IP, last seen, state bits, points and
// three fields that are not read. A form of 14 letters is too short to be one: no password.
std::string users_file() {
  return "# version 3\r\n" +                                                   // line 1
         std::string("alice ") + form("secret1") + " 1 3 4 10.0.0.1 1700000000 0 5 0 0 0\r\n" +  // line 2
         "bob abcdefghijklmn 2 0 0 10.0.0.2 1700000000 0 0 0 0 0\r\n" +        // line 3: no password
         "root " + form("secret3") + " 5 0 0 10.0.0.3 1700000000 0 0 0 0 0\r\n" +  // line 4: console level
         "carol " + form("secret4") + " 1 0 0 10.0.0.4 1700000000 0 0 0 0 0\r\n";  // line 5
}

// name pattern, address pattern, admin, banned at, expires at (0 never), reason.
std::string bans_file() {
  return "mallory * admin 100 0 spam\r\n"  // line 1
         "mallory * admin 100 0 spam\r\n"  // line 2: the same ban again
         "trudy * admin 100 5 old\r\n";    // line 3: expired
}

// host, port, my password, remote password, authentication, compression, relink, comment, forced IP
std::string servers_file() { return "# Version 2\r\npeer.example 8888 mine theirs 1 0 60 \"\" \"\"\r\n"; }

// A hash that costs nothing, for the tests that are not about its cost.
std::expected<std::string, db::StoreError> quick(std::string_view text) { return security::quick_hash_password(text); }

class ImportApplyTest : public ::testing::Test {
 public:
  void SetUp() override { reset(); }

  // A new database with its settings saved.
  void reset() {
    database_.reset();
    temp_.emplace();
    database_.emplace(db::schema::open_main_database(temp_->path()).value());
    ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database_, "korvane.example").has_value());
  }

  facenap::ImportFileMap files() const {
    return {{"users", users_file()}, {"bans", bans_file()}, {"servers", servers_file()}};
  }

  std::expected<PreparedImport, AdminImportError> prepare(const facenap_review::ImportTargets& targets) {
    auto selection = facenap_review::load_selected_facenap_source(files(), targets, std::nullopt);
    if (!selection) return std::unexpected(selection.error());
    return import_preparation::prepare_facenap_import(std::move(*selection), *database_);
  }

  PreparedPasswords passwords_of(const PreparedImport& prepared) {
    auto passwords = prepare_import_passwords(prepared, {}, PasswordJobs{nullptr, 1, quick});
    EXPECT_TRUE(passwords.has_value());
    return passwords.value_or(PreparedPasswords{});
  }

  std::int64_t scalar(std::string_view sql) {
    auto connection = temp_->connect();
    return db::testing::count(connection, sql);
  }

  std::optional<db::testing::TempDatabase> temp_;
  std::optional<db::MainDatabase> database_;
};

TEST_F(ImportApplyTest, PasswordsAreTheFormsOrPlaceholdersAndProgressGoesInListOrder) {
  auto prepared = prepare({T::Users});
  ASSERT_TRUE(prepared.has_value()) << facenap_review::import_error_document(prepared.error());
  rt::BlockingPool pool;
  // The earlier users take longer, so the threads finish out of list order.
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reported;
  const PasswordHasher slow_first = [&](std::string_view text) {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(text == form("secret1") ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1));
    --running;
    return quick(text);
  };
  auto passwords = prepare_import_passwords(
      *prepared,
      [&](std::uint64_t done, std::uint64_t total) {
        std::lock_guard lock(mutex);
        reported.emplace_back(done, total);
      },
      PasswordJobs{&pool, 2, slow_first});
  ASSERT_TRUE(passwords.has_value()) << facenap_review::import_error_document(passwords.error());
  // Lines 2, 3 and 5 are taken; the console-level line 4 is not.
  ASSERT_EQ(passwords->size(), 3u);
  EXPECT_EQ(passwords->at(2).text.expose().to_string(), form("secret1"));
  EXPECT_EQ(passwords->at(5).text.expose().to_string(), form("secret4"));
  const std::string placeholder = passwords->at(3).text.expose().to_string();
  EXPECT_EQ(placeholder.size(), 41u);
  EXPECT_TRUE(placeholder.starts_with("unusable-"));
  EXPECT_TRUE(std::all_of(placeholder.begin() + 9, placeholder.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  for (const auto& [line, password] : *passwords) {
    EXPECT_TRUE(security::verify_password_hash(password.hash, password.text)) << line;
  }
  EXPECT_EQ(most.load(), 2);
  // Nothing after alice was reported before alice, however soon it was done.
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
  for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_LT(reported[i - 1].first, reported[i].first);

  // Two users without a password never share one.
  auto again = prepare_import_passwords(*prepared, {}, PasswordJobs{nullptr, 1, quick});
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->at(3).text.expose().to_string(), placeholder);
}

TEST_F(ImportApplyTest, PasswordPreparationThatYieldsNothingOrFails) {
  struct Case {
    const char* name;
    facenap_review::ImportTargets targets;
    PasswordHasher hash;
    std::size_t passwords;
    std::size_t reports;
    std::string error;
  };
  const PasswordHasher fails_on_carol = [](std::string_view text) -> std::expected<std::string, db::StoreError> {
    if (text == form("secret4")) return std::unexpected(db::StoreError(db::StoreErrorKind::Encryption));
    return quick(text);
  };
  const std::vector<Case> cases = {
      {"no users target", {T::Bans}, quick, 0, 0, ""},
      {"a hash that fails", {T::Users}, fails_on_carol, 0, 2, "persistence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare(c.targets);
    ASSERT_TRUE(prepared.has_value());
    std::size_t reports = 0;
    rt::BlockingPool pool;
    auto passwords = prepare_import_passwords(
        *prepared, [&](std::uint64_t, std::uint64_t) { ++reports; }, PasswordJobs{&pool, 1, c.hash});
    if (c.error.empty()) {
      ASSERT_TRUE(passwords.has_value());
      EXPECT_EQ(passwords->size(), c.passwords);
    } else {
      ASSERT_FALSE(passwords.has_value());
      EXPECT_EQ(facenap_review::admin_import_error_id(passwords.error()), c.error);
    }
    EXPECT_EQ(reports, c.reports);
  }
}

// A shutdown raised while the first password is hashed: no later hash starts, on any thread, and
// the preparation ends as stopped, before anything could be written.
TEST_F(ImportApplyTest, AShutdownStopsTheHashingAtTheNextUser) {
  auto prepared = prepare({T::Users});
  ASSERT_TRUE(prepared.has_value());
  struct Case {
    const char* name;
    std::size_t workers;
  };
  for (const Case& c : std::vector<Case>{{"one thread", 1}, {"two threads", 2}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> shutdown{false};
    std::atomic<int> hashed{0};
    const PasswordHasher raises_shutdown = [&](std::string_view text) {
      ++hashed;
      shutdown.store(true);
      return quick(text);
    };
    rt::BlockingPool pool;
    auto passwords = prepare_import_passwords(*prepared, {}, PasswordJobs{&pool, c.workers, raises_shutdown, [&] {
                                                                            return shutdown.load();
                                                                          }});
    ASSERT_FALSE(passwords.has_value());
    EXPECT_EQ(facenap_review::admin_import_error_id(passwords.error()), "stopped");
    // Three users are taken; each thread starts at most the one it had begun.
    EXPECT_GE(hashed.load(), 1);
    EXPECT_LE(hashed.load(), static_cast<int>(c.workers));
  }
}

TEST_F(ImportApplyTest, TheSummaryHoldsCountsAndLinesInKeyOrder) {
  {
    db::Connection c = temp_->connect();
    registered_users::testing::insert_account(c, {.id_byte = 1, .username = "Carol", .level = 3});
  }
  struct Case {
    const char* name;
    facenap_review::ImportTargets targets;
    std::string summary;
  };
  const std::string digests_all = R"("fileSha256":{"bans":")";
  const std::vector<Case> cases = {
      {"links only", {T::Links},
       R"({"backupFile":"b.sqlite","fileSha256":{"servers":"HASH"},"links":{"added":1,"imported":1,"overwritten":0},)"
       R"("targets":["links"]})"},
      {"users and bans", {T::Users, T::Bans},
       R"({"backupFile":"b.sqlite","bans":{"added":1,"duplicateLines":[2],"expiredLines":[3],"imported":1,)"
       R"("overwritten":0},"fileSha256":{"bans":"HASH","users":"HASH"},"targets":["users","bans"],)"
       R"("users":{"added":2,"clearedLeechActivity":0,"imported":3,"layout":"facenap","notImportedLines":[4],)"
       R"("overwritten":1,"passwordReissueLines":[3]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare(c.targets);
    ASSERT_TRUE(prepared.has_value()) << facenap_review::import_error_document(prepared.error());
    auto summary = build_import_summary(*prepared, "b.sqlite");
    ASSERT_TRUE(summary.has_value());
    std::string expected = c.summary;
    for (const auto& [name, digest] : prepared->selection.file_digests) {
      expected.replace(expected.find("HASH"), 4, digest);
    }
    EXPECT_EQ(*summary, expected);
  }
}

TEST_F(ImportApplyTest, AnImportOfUsersBansAndLinksIsWrittenAndItsBansEnforcedAtOnce) {
  // The ban index is read before the import, as a running server has it.
  ASSERT_TRUE(bans::refresh_ban_index(*database_).has_value());
  const facenap_review::ImportTargets targets{T::Users, T::Bans, T::Links};
  auto reviewed = prepare(targets);
  ASSERT_TRUE(reviewed.has_value()) << facenap_review::import_error_document(reviewed.error());
  const auto confirmed = import_preparation::build_preview_summary(*reviewed);
  const auto passwords = passwords_of(*reviewed);
  const auto held = files();
  const facenap_review::ChannelChoice no_choice;
  auto applied = apply_reviewed_import(ReviewedFiles{held, targets, no_choice}, *database_, passwords, temp_->dir(),
                                       confirmed, "Admin");
  ASSERT_TRUE(applied.has_value()) << facenap_review::import_error_document(applied.error());
  EXPECT_TRUE(applied->backup_file.starts_with("main-pre-import-")) << applied->backup_file;
  EXPECT_TRUE(std::filesystem::exists(temp_->dir() / "backups" / applied->backup_file));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE username IN ('alice', 'bob', 'carol')"), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE username = 'root'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM linked_servers WHERE hostname = 'peer.example' AND port = 8888"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_events WHERE action = 'admin.import.facenap' AND actor = 'Admin' "
                   "AND outcome = 'applied'"),
            1);
  auto banned = bans::find_matching_active_ban(*database_, "mallory", "10.1.2.3", 1800000000);
  ASSERT_TRUE(banned.has_value());
  EXPECT_TRUE(banned->has_value());
}

TEST_F(ImportApplyTest, AnImmediateApplyThatIsRefusedWritesNothing) {
  struct Case {
    const char* name;
    facenap_review::ImportTargets targets;
    std::function<void(ImportApplyTest&)> after_review;
    bool drop_a_password;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"settings among the targets", {T::Settings, T::Users}, {}, false, "restart-required"},
      {"channels among the targets", {T::Channels, T::Links}, {}, false, "restart-required"},
      {"an account registered since the review",
       {T::Users, T::Bans},
       [](ImportApplyTest& t) {
         db::Connection c = t.temp_->connect();
         registered_users::testing::insert_account(c, {.id_byte = 2, .username = "Bob", .level = 1});
       },
       false, "changed"},
      {"a taken user without a prepared password", {T::Users}, {}, true, "changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(reset());
    auto reviewed = prepare({T::Users, T::Bans});
    ASSERT_TRUE(reviewed.has_value());
    const auto confirmed = import_preparation::build_preview_summary(*reviewed);
    auto passwords = passwords_of(*reviewed);
    if (c.drop_a_password) passwords.erase(passwords.begin());
    if (c.after_review) c.after_review(*this);
    const auto held = files();
    const facenap_review::ChannelChoice no_choice;
    auto applied = apply_reviewed_import(ReviewedFiles{held, c.targets, no_choice}, *database_, passwords,
                                         temp_->dir(), confirmed, "Admin");
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(facenap_review::admin_import_error_id(applied.error()), c.error);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE username IN ('alice', 'carol')"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ban_entries"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_events WHERE action = 'admin.import.facenap'"), 0);
  }
}

}  // namespace
}  // namespace korvane::import_apply
