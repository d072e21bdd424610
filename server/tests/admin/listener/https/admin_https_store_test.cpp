// The admin HTTPS document over a real main database: defaults, the array form, documents of
// the wrong shape (reported, never rewritten) and text that is not JSON, the move of the older
// single-host layout into the host entries, other keys kept on writing, the revision and the
// writer, and the sealed chain and key.

#include "admin/listener/https/admin_https_store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/settings_sections.hpp"

namespace korvane::admin_https {
namespace {

constexpr std::string_view kDefaultText =
    R"({"applyNotBefore":null,"certificate":null,"enabled":false,"hosts":[],"lastCheckAt":0,)"
    R"("lastResult":null,"remote":null,"requests":[]})";

class AdminHttpsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { database.emplace(db::schema::open_main_database(temp.path()).value()); }

  void put(std::string_view text) {
    db::Connection c = temp.connect();
    ASSERT_TRUE(db::upsert_settings_section_json(c, kAdminHttpsSection, text, "test").has_value());
  }
  std::optional<db::SettingsSection> row() {
    db::Connection c = temp.connect();
    auto section = db::read_settings_section_with_revision(c, kAdminHttpsSection);
    if (!section) return std::nullopt;
    return *section;
  }
  std::string updated_by() {
    db::Connection c = temp.connect();
    return db::query_single_row(c, "SELECT updated_by FROM app_settings WHERE section = ?1", {kAdminHttpsSection},
                                db::read_text_column)
        .value_or("<none>");
  }
  std::expected<Stored, AdminHttpsError> load() { return load_admin_https_state(*database, diagnostics); }

  static StoredCertificate certificate(std::string host, std::string fingerprint) {
    return StoredCertificate{std::move(host), std::move(fingerprint), 2000, 1000, "chain", "key"};
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::ostringstream diagnostics;
};

TEST_F(AdminHttpsStoreTest, ReadsDocumentsInEitherFormWithDefaults) {
  Stored enabled;
  enabled.enabled = true;
  Stored checked;
  checked.last_check_at = 77;
  checked.apply_not_before = 90;
  checked.requests = {5, 6};
  checked.last_result = StoredResult{AdminHttpsResult::dynvale_rate_limited, 77};
  Stored hosted;
  hosted.hosts.push_back(StoredHost{"a.example", certificate("a.example", "ab"),
                                    StoredRemoteState{RemoteStatus::issued, std::nullopt, 3}, std::nullopt});
  struct Case {
    std::optional<std::string> text;
    Stored expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, Stored{}},
      {"{}", Stored{}},
      {"[]", Stored{}},
      {"[true]", enabled},
      {R"({"enabled":true,"note":{"kept":1}})", enabled},
      {R"({"lastCheckAt":77,"applyNotBefore":90,"requests":[5,6],)"
       R"("lastResult":{"code":"dynvale_rate_limited","at":77}})",
       checked},
      {R"([false,null,null,[],["dynvale_rate_limited",77],77,90,[5,6]])", checked},
      {R"({"hosts":[{"host":"a.example","certificate":{"host":"a.example","fingerprint":"ab",)"
       R"("notAfter":2000,"receivedAt":1000,"chain":"chain","key":"key"},"remote":{"status":"issued","at":3}}]})",
       hosted},
      {R"({"hosts":[["a.example",["a.example","ab",2000,1000,"chain","key"],["issued",null,3],null]]})", hosted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<no row>"));
    if (c.text) put(*c.text);
    auto stored = load();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, c.expected);
  }
  EXPECT_EQ(diagnostics.str(), "");
}

TEST_F(AdminHttpsStoreTest, WrongShapeIsReportedAndNeverRewritten) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {R"({"enabled":"yes"})", "expected a boolean"},
      {R"({"enabled":null})", "expected a boolean"},
      {R"({"hosts":null})", "expected a sequence"},
      {R"({"lastCheckAt":null})", "null"},
      {R"({"hosts":[["a.example"]]})", "struct StoredHost with 4 elements"},
      // Too many elements: the tree reader's message (no part of it is checked).
      {R"({"hosts":[["a.example",null,null,null,1]]})", ""},
      {R"({"hosts":[{"certificate":null}]})", "missing field `host`"},
      {R"({"certificate":["h","f",1,2,"c"]})", "struct StoredCertificate with 6 elements"},
      {R"({"remote":["h","issued",null]})", "struct StoredRemote with 4 elements"},
      {R"({"hosts":[["h",null,["issued",null],null]]})", "struct StoredRemoteState with 3 elements"},
      {R"({"lastResult":["current"]})", "struct StoredResult with 2 elements"},
      {R"({"lastResult":{"code":"renewed","at":1}})", "unknown variant `renewed`"},
      {R"("enabled")", "struct Stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    diagnostics.str("");
    put(c.text);
    const std::int64_t revision = row()->revision;
    auto stored = load();
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind, AdminHttpsErrorKind::Storage);
    EXPECT_TRUE(diagnostics.str().starts_with(kUnreadableLine)) << diagnostics.str();
    EXPECT_NE(diagnostics.str().find(c.message_part), std::string::npos) << diagnostics.str();
    EXPECT_EQ(row()->json, c.text);
    EXPECT_EQ(row()->revision, revision);
  }
}

TEST_F(AdminHttpsStoreTest, TextThatIsNotJsonFailsReadsAndWritesSilently) {
  put("{not json");
  auto stored = load();
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind, AdminHttpsErrorKind::Storage);
  EXPECT_FALSE(store_admin_https_state(*database, Stored{}).has_value());
  EXPECT_EQ(diagnostics.str(), "");
  EXPECT_EQ(row()->json, "{not json");
  EXPECT_EQ(row()->revision, 1);
}

TEST_F(AdminHttpsStoreTest, OlderSingleHostLayoutMovesIntoTheHostEntries) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<StoredHost> hosts;
  };
  const std::string legacy_certificate =
      R"("certificate":{"host":"a.example","fingerprint":"old","notAfter":2000,"receivedAt":1000,)"
      R"("chain":"chain","key":"key"})";
  const std::string legacy_remote = R"("remote":{"host":"a.example","status":"failed","error":"quota","at":9})";
  const StoredRemoteState failed{RemoteStatus::failed, "quota", 9};
  const StoredRemoteState pending{RemoteStatus::pending, std::nullopt, 4};
  const std::vector<Case> cases = {
      {"certificate without hosts", "{" + legacy_certificate + "}",
       {StoredHost{"a.example", certificate("a.example", "old"), std::nullopt, std::nullopt}}},
      {"certificate and remote", "{" + legacy_certificate + "," + legacy_remote + "}",
       {StoredHost{"a.example", certificate("a.example", "old"), failed, std::nullopt}}},
      {"the entry's own records win",
       "{" + legacy_certificate + "," + legacy_remote +
           R"(,"hosts":[{"host":"a.example","certificate":{"host":"a.example","fingerprint":"new",)"
           R"("notAfter":2000,"receivedAt":1000,"chain":"chain","key":"key"},"remote":{"status":"pending","at":4}}]})",
       {StoredHost{"a.example", certificate("a.example", "new"), pending, std::nullopt}}},
      {"appended after the listed hosts", "{" + legacy_remote + R"(,"hosts":[{"host":"b.example"}]})",
       {StoredHost{"b.example", std::nullopt, std::nullopt, std::nullopt},
        StoredHost{"a.example", std::nullopt, failed, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.text);
    auto stored = load();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->hosts, c.hosts);
    EXPECT_FALSE(stored->certificate.has_value());
    EXPECT_FALSE(stored->remote.has_value());
    ASSERT_TRUE(store_admin_https_state(*database, *stored).has_value());
    const std::string written = row()->json;
    EXPECT_NE(written.find(R"("certificate":null,"enabled")"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("remote":null,"requests")"), std::string::npos) << written;
    auto reread = load();
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(*reread, *stored);
  }
}

TEST_F(AdminHttpsStoreTest, WritingKeepsOtherKeysSortsKeysAndRaisesTheRevision) {
  ASSERT_TRUE(store_admin_https_state(*database, Stored{}).has_value());
  EXPECT_EQ(row()->json, kDefaultText);
  EXPECT_EQ(row()->revision, 1);
  EXPECT_EQ(updated_by(), "admin-https");

  put(R"({"note":"hand-written","enabled":true})");
  auto stored = load();
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->enabled);
  host_entry(*stored, "a.example").last_result = StoredResult{AdminHttpsResult::pending, 5};
  ASSERT_TRUE(store_admin_https_state(*database, *stored).has_value());
  EXPECT_EQ(row()->json,
            R"({"applyNotBefore":null,"certificate":null,"enabled":true,)"
            R"("hosts":[{"certificate":null,"host":"a.example","lastResult":{"at":5,"code":"pending"},"remote":null}],)"
            R"("lastCheckAt":0,"lastResult":null,"note":"hand-written","remote":null,"requests":[]})");
  EXPECT_EQ(row()->revision, 3);
  EXPECT_EQ(updated_by(), "admin-https");

  // A stored value that is JSON but not an object is replaced by the document alone.
  put("[true]");
  ASSERT_TRUE(store_admin_https_state(*database, Stored{}).has_value());
  EXPECT_EQ(row()->json, kDefaultText);
}

TEST(AdminHttpsHostEntry, MatchesByteForByteAndAppendsOtherwise) {
  Stored stored;
  host_entry(stored, "a.example").last_result = StoredResult{AdminHttpsResult::current, 1};
  EXPECT_EQ(host_entry(stored, "a.example").last_result, (StoredResult{AdminHttpsResult::current, 1}));
  EXPECT_FALSE(host_entry(stored, "A.example").last_result.has_value());
  ASSERT_EQ(stored.hosts.size(), 2u);
  EXPECT_EQ(stored.hosts[1].host, "A.example");
}

TEST_F(AdminHttpsStoreTest, SealedSecretsOpenOnlyUnderTheSameDatabase) {
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEI\n-----END PRIVATE KEY-----\n";
  auto sealed = seal_stored_secret(*database, pem);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->find("PRIVATE"), std::string::npos);
  auto opened = open_stored_secret(*database, *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->expose().view(), pem);

  db::testing::TempDatabase other_temp;
  const db::MainDatabase other = db::schema::open_main_database(other_temp.path()).value();
  auto not_utf8 = seal_stored_secret(*database, "\xff\xfe");
  ASSERT_TRUE(not_utf8.has_value());
  struct Case {
    std::string name;
    const db::MainDatabase* database;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"another database's key", &other, *sealed},
      {"twelve bytes only", &*database, "AAAAAAAAAAAAAAAA"},
      {"not Base64", &*database, "not*base64!"},
      {"altered", &*database, std::string(sealed->substr(0, 20)) + (sealed->at(20) == 'A' ? "B" : "A") +
                                  sealed->substr(21)},
      {"plaintext not UTF-8", &*database, *not_utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = open_stored_secret(*c.database, c.text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, AdminHttpsErrorKind::Storage);
  }
}

}  // namespace
}  // namespace korvane::admin_https
