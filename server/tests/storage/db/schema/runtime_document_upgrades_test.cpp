// The rewrites of the stored runtime settings document by schema steps 3, 7, 56 and 57: on
// their own, and through the runner on databases stopped before those steps.

#include "storage/db/schema/runtime_document_upgrades.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/db/settings_sections.hpp"
#include "migration_fixture.hpp"
#include "settings/documents/legacy_runtime_documents.hpp"
#include "settings/documents/runtime_document.hpp"

namespace korvane::db::schema {
namespace {

namespace settings = open_nap_settings;
using db::testing::TempDatabase;

constexpr std::string_view kV2 =
    R"({"serverFqdn":"nap.example","maxSessions":70000,"maxPayload":2,"loginTimeoutMillis":3})";
constexpr std::string_view kV3 =
    R"({"serverFqdn":"nap.example","maxSessions":70000,"maxPayload":2,"loginTimeoutMillis":3,"protocolLocale":"ja-JP"})";
constexpr std::string_view kV3WithMotd =
    R"({"serverFqdn":"a","maxSessions":1,"maxPayload":2,"loginTimeoutMillis":3,"protocolLocale":"en","motd":""})";
constexpr std::string_view kValidHash =
    "$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$"
    "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";

// A current document with the given members after the nine required ones.
std::string current(std::string_view max_sessions = "100", std::string_view level = "1",
                    std::string_view password = R"({"mode":"disabled"})",
                    std::string_view extra = "") {
  std::string text = R"({"serverFqdn":"nap.example","maxSessions":)" + std::string(max_sessions) +
                     R"(,"maxPayload":8192,"loginTimeoutMillis":30000,"protocolLocale":"en","allowUnregistered":true,"commonPassword":)" +
                     std::string(password) + R"(,"unregisteredLevel":)" + std::string(level) +
                     R"(,"announcementEnabled":false)";
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

// The written form of a document text that reads.
std::string written(std::string_view text) {
  auto document = settings::parse_runtime_document(text);
  EXPECT_TRUE(document.has_value()) << text;
  return settings::serialize_runtime_document(document.value_or(settings::RuntimeDocument{}))
      .value_or("");
}

std::string expanded_v3() {
  auto v3 = settings::parse_legacy_runtime_document_v3(kV3);
  EXPECT_TRUE(v3.has_value());
  return settings::serialize_runtime_document(settings::expand_legacy_runtime_document(*v3)).value();
}

struct Case {
  std::string text;
  std::optional<std::string> after;
};

void expect_rewrites(std::optional<std::string> (*rewrite)(std::string_view),
                     const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rewrite(c.text), c.after);
  }
}

TEST(RuntimeDocumentUpgrades, Step3BringsV2ToV3) {
  expect_rewrites(upgrade_runtime_document_v3,
                  {
                      {std::string(kV2), std::string(kV3)},
                      {" {\"protocolLocale\":\"ja-JP\",\"serverFqdn\":\"nap.example\",\"maxSessions\":70000,"
                       "\"maxPayload\":2,\"loginTimeoutMillis\":3}\n",
                       std::string(kV3)},
                      {std::string(kV3WithMotd), std::nullopt},
                      {current(), std::nullopt},
                      {"{", std::nullopt},
                      {"[]", std::nullopt},
                  });
}

TEST(RuntimeDocumentUpgrades, Step7BringsV3ToTheCurrentLayout) {
  const std::string required = R"({"mode":"required","password_hash":")" + std::string(kValidHash) + "\"}";
  expect_rewrites(upgrade_runtime_document_v7,
                  {
                      {std::string(kV3), expanded_v3()},
                      {current("100", "0"), written(current("100", "0"))},
                      {current("100", "1", required), written(current("100", "1", required))},
                      {current("100", "2"), std::nullopt},
                      {current("100", "-1"), std::nullopt},
                      {current("100", "1", R"({"mode":"required","password_hash":"plainword"})"),
                       std::nullopt},
                      {std::string(kV2), std::nullopt},
                      {std::string(kV3WithMotd), std::nullopt},
                  });
  EXPECT_NE(expanded_v3().find(
                R"("roleReservedKeys":["leech","user","moderator","admin","elite","console"])"),
            std::string::npos);
}

TEST(RuntimeDocumentUpgrades, Step56DropsTheRemovedKeys) {
  expect_rewrites(drop_winmx_runtime_keys,
                  {
                      {current("100", "1", R"({"mode":"disabled"})",
                               R"("winmxBlock":true,"winmxjBlock":null,"winmxDetect":{"a":1})"),
                       written(current())},
                      {current("100", "1", R"({"mode":"disabled"})", R"("announcementSenderKey":"x")"),
                       written(current())},
                      {current("100", "1", R"({"mode":"disabled"})", R"("winmx":true)"), std::nullopt},
                      {"not json", std::nullopt},
                      {"[1]", std::nullopt},
                  });
}

TEST(RuntimeDocumentUpgrades, Step57CapsMaxSessions) {
  struct ClampCase {
    std::string max_sessions;
    bool capped;
    std::uint64_t previous;
  };
  const std::vector<ClampCase> cases = {
      {"70000", true, 70000},
      {"65536", true, 65536},
      {"18446744073709551615", true, 18446744073709551615u},
      {"65535", false, 0},
      {"0", false, 0},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.max_sessions);
    auto clamped = clamp_runtime_max_sessions(current(c.max_sessions));
    ASSERT_TRUE(clamped.has_value());
    EXPECT_EQ(clamped->capped, c.capped);
    EXPECT_EQ(clamped->previous_max_sessions, c.previous);
    EXPECT_EQ(clamped->text, written(current(c.capped ? "65535" : c.max_sessions)));
  }
  EXPECT_FALSE(clamp_runtime_max_sessions(std::string(kV3)).has_value());
}

// A database an older program left behind at `level` with a stored runtime row.
void stop_at(const TempDatabase& db, std::int64_t level, std::string_view document) {
  testing::migrate_to(db, level);
  Connection c = db.connect();
  ASSERT_TRUE(execute_statement(c,
                                "INSERT INTO app_settings (section, revision, json_value, "
                                "updated_at, updated_by) VALUES ('open_nap_runtime', 4, ?1, "
                                "'then', 'someone')",
                                {document})
                  .has_value());
}

// Runs the runner, keeping what it wrote to stderr.
std::expected<void, StoreError> migrate(const TempDatabase& db, std::string& diagnostics) {
  Connection c = db.connect();
  ::testing::internal::CaptureStderr();
  auto done = run_schema_migrations(c);
  diagnostics = ::testing::internal::GetCapturedStderr();
  return done;
}

std::string stored(const TempDatabase& db) {
  Connection c = db.connect();
  auto text = read_runtime_settings_json(c);
  return text && *text ? **text : std::string("<none>");
}

TEST(StoredRuntimeMigration, OlderLayoutsReachTheCurrentOne) {
  struct LevelCase {
    std::int64_t level;
    std::string document;
    std::string after;
    std::string diagnostics;
  };
  const std::string clamped_line = "KORVANE_SETTINGS_MAX_SESSIONS_CLAMPED previous=70000 ceiling=65535\n";
  std::string expanded = expanded_v3();
  const std::string capped = expanded.replace(expanded.find("70000"), 5, "65535");
  const std::vector<LevelCase> cases = {
      {2, std::string(kV2), capped, clamped_line},
      {6, std::string(kV3), capped, clamped_line},
      {55, current("100", "1", R"({"mode":"disabled"})", R"("winmxDetect":true)"), written(current()), ""},
      {56, current("70000"), written(current("65535")), clamped_line},
      {56, current("65535", "7"), written(current("65535", "7")), ""},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.level);
    TempDatabase db;
    stop_at(db, c.level, c.document);
    std::string diagnostics;
    auto done = migrate(db, diagnostics);
    ASSERT_TRUE(done.has_value()) << done.error().debug_string();
    EXPECT_EQ(stored(db), c.after);
    EXPECT_EQ(diagnostics, c.diagnostics);
    Connection conn = db.connect();
    EXPECT_EQ(db::testing::count(conn, "PRAGMA user_version"), 71);
    // Only the text changes: the section keeps its revision.
    EXPECT_EQ(db::testing::count(
                  conn, "SELECT revision FROM app_settings WHERE section = 'open_nap_runtime'"),
              4);
  }
}

TEST(StoredRuntimeMigration, UnreadableDocumentRefusesTheDatabaseUnchanged) {
  struct RefusedCase {
    std::int64_t level;
    std::string document;
  };
  const std::vector<RefusedCase> cases = {
      {2, std::string(kV3WithMotd)},
      {6, std::string(kV2)},  // step 3 is behind it: step 7 takes no V2 text
      {55, current("70000", "1", R"({"mode":"disabled"})", R"("winmx":1)")},
      {56, "{\"maxSessions\":70000}"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.level);
    TempDatabase db;
    stop_at(db, c.level, c.document);
    std::string diagnostics;
    auto done = migrate(db, diagnostics);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind(), StoreErrorKind::InvalidSchema);
    EXPECT_EQ(diagnostics, "");
    EXPECT_EQ(stored(db), c.document);
    Connection conn = db.connect();
    EXPECT_EQ(db::testing::count(conn, "PRAGMA user_version"), c.level);
  }
}

}  // namespace
}  // namespace korvane::db::schema
