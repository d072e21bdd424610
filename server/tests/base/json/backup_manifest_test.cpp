// The backup manifest record: its reader (stored-record texts, skipped keys, both forms), its
// pretty writer, and the checks on its own fields.

#include <gtest/gtest.h>

#include "base/json/records/backup_manifest.hpp"

namespace korvane::json {
namespace {

constexpr std::int64_t kNewestSchema = 65;

BackupManifest sample() {
  BackupManifest manifest;
  manifest.format_version = 1;
  manifest.schema_version = 65;
  manifest.source_app = "korvane-server";
  manifest.created_at = "2026-01-01T00:00:01Z";
  manifest.created_at_unix = 1767225601;
  manifest.source_app_version = "1.1.6";
  manifest.size_bytes = 4096000;
  manifest.sha256 = std::string(64, 'a');
  manifest.integrity_check = "ok";
  manifest.database_file = "main-hourly-1767225600123456789.sqlite";
  manifest.registered_users = 12;
  return manifest;
}

constexpr std::string_view kSampleText =
    "{\n"
    "  \"formatVersion\": 1,\n"
    "  \"schemaVersion\": 65,\n"
    "  \"sourceApp\": \"korvane-server\",\n"
    "  \"createdAt\": \"2026-01-01T00:00:01Z\",\n"
    "  \"createdAtUnix\": 1767225601,\n"
    "  \"sourceAppVersion\": \"1.1.6\",\n"
    "  \"sizeBytes\": 4096000,\n"
    "  \"sha256\": \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\n"
    "  \"integrityCheck\": \"ok\",\n"
    "  \"databaseFile\": \"main-hourly-1767225600123456789.sqlite\",\n"
    "  \"registeredUsers\": 12\n"
    "}";

// The sample's members after its opening brace, with `registeredUsers` replaced by `tail`.
std::string with_tail(std::string_view tail) {
  std::string text(kSampleText);
  text = text.substr(0, text.find(",\n  \"registeredUsers\""));
  return text + std::string(tail);
}

TEST(BackupManifest, WritesThePrettyFileAndReadsItBack) {
  EXPECT_EQ(serialize_backup_manifest(sample()).value(), kSampleText);
  auto back = read_backup_manifest(kSampleText);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, sample());

  BackupManifest uncounted = sample();
  uncounted.registered_users.reset();
  const std::string ten_keys = serialize_backup_manifest(uncounted).value();
  EXPECT_EQ(ten_keys, with_tail("\n}"));
  EXPECT_EQ(read_backup_manifest(ten_keys).value(), uncounted);
}

TEST(BackupManifest, Reading) {
  struct Case {
    std::string text;
    std::optional<std::string> refusal;  // none: reads
  };
  const std::vector<Case> cases = {
      {with_tail(",\"note\":{\"a\":[1,2]},\"note\":1}"), std::nullopt},
      {with_tail(",\"registeredUsers\":null}"), std::nullopt},
      {with_tail("} \n"), std::nullopt},
      {with_tail(",\"sha256\":\"b\"}"), "duplicate field `sha256` at line 11 column 67"},
      {with_tail("} x"), "trailing characters at line 11 column 61"},
      {"{\"formatVersion\":1}", "missing field `schemaVersion` at line 1 column 19"},
      {"{}", "missing field `formatVersion` at line 1 column 2"},
      {"{\"formatVersion\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {"{\"formatVersion\":4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {"{\"schemaVersion\":9223372036854775808}",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36"},
      {"[1,65,\"korvane-server\",\"t\",0,\"1.1.6\",1,\"h\",\"ok\",\"f.sqlite\"]", std::nullopt},
      {"[1,65,\"korvane-server\",\"t\",0,\"1.1.6\",1,\"h\",\"ok\",\"f.sqlite\",null]", std::nullopt},
      {"[1,65,\"korvane-server\",\"t\",0,\"1.1.6\",1,\"h\",\"ok\"]",
       "invalid length 9, expected struct BackupManifest with 11 elements at line 1 column 48"},
      {"[1,65,\"korvane-server\",\"t\",0,\"1.1.6\",1,\"h\",\"ok\",\"f.sqlite\",3,4]",
       "trailing characters at line 1 column 62"},
      {"\"manifest\"", "invalid type: string \"manifest\", expected struct BackupManifest at line 1 column 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto manifest = read_backup_manifest(c.text);
    if (!c.refusal) {
      EXPECT_TRUE(manifest.has_value()) << manifest.error().text();
      continue;
    }
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().text(), *c.refusal);
  }
  EXPECT_FALSE(read_backup_manifest(with_tail(",\"registeredUsers\":null}"))->registered_users);
  auto without_version = read_backup_manifest(
      "{\"formatVersion\":1,\"schemaVersion\":65,\"sourceApp\":\"korvane-server\",\"createdAt\":\"t\","
      "\"createdAtUnix\":0,\"sizeBytes\":1,\"sha256\":\"h\",\"integrityCheck\":\"ok\","
      "\"databaseFile\":\"f.sqlite\"}");
  ASSERT_FALSE(without_version.has_value());
  EXPECT_EQ(without_version.error().message, "missing field `sourceAppVersion`");
}

TEST(BackupManifest, FieldChecks) {
  const std::string name = "main-hourly-1767225600123456789.sqlite.json";
  struct Case {
    const char* what;
    void (*change)(BackupManifest&);
    bool acceptable;
  };
  const std::vector<Case> cases = {
      {"as written", [](BackupManifest&) {}, true},
      {"format 2", [](BackupManifest& m) { m.format_version = 2; }, false},
      {"schema 0", [](BackupManifest& m) { m.schema_version = 0; }, false},
      {"schema 66", [](BackupManifest& m) { m.schema_version = 66; }, false},
      {"schema -1", [](BackupManifest& m) { m.schema_version = -1; }, false},
      {"schema 1", [](BackupManifest& m) { m.schema_version = 1; }, true},
      {"app case", [](BackupManifest& m) { m.source_app = "Korvane-server"; }, false},
      {"app blank", [](BackupManifest& m) { m.source_app = "korvane-server "; }, false},
      {"no version", [](BackupManifest& m) { m.source_app_version.clear(); }, false},
      {"integrity", [](BackupManifest& m) { m.integrity_check = "row 1 missing"; }, false},
      {"no count", [](BackupManifest& m) { m.registered_users.reset(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackupManifest manifest = sample();
    c.change(manifest);
    EXPECT_EQ(manifest_fields_acceptable(manifest, name, kNewestSchema), c.acceptable);
  }

  struct NameCase {
    std::string database_file;
    std::string manifest_name;
    bool acceptable;
  };
  const std::vector<NameCase> names = {
      {"a.sqlite", "a.sqlite.json", true},
      {".sqlite", ".sqlite.json", true},
      {"sqlite", "sqlite.json", false},
      {"x/a.sqlite", "x/a.sqlite.json", false},
      {"a.sqlite3", "a.sqlite3.json", false},
      {"a.sqlite", "b.sqlite.json", false},
      {std::string("a\0.sqlite", 9), std::string("a\0.sqlite.json", 14), false},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.database_file);
    BackupManifest manifest = sample();
    manifest.database_file = c.database_file;
    EXPECT_EQ(manifest_fields_acceptable(manifest, c.manifest_name, kNewestSchema), c.acceptable);
  }
}

}  // namespace
}  // namespace korvane::json
