#include "admin/operations/backup_restore/catalogue.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "backup_fixture.hpp"

namespace korvane::backup_restore {
namespace {

namespace fs = std::filesystem;
using testing::BackupFixture;
using testing::file_names;
using testing::read_file;
using testing::write_file;

class CatalogueTest : public BackupFixture {
 public:
  BackupManifest make_generation() {
    auto manifest = create_generation(context, kLabelManual);
    EXPECT_TRUE(manifest.has_value());
    return manifest.value_or(BackupManifest{});
  }

  fs::path manifest_path(const BackupManifest& manifest) const {
    return generation_manifest_path(context.backups_dir, manifest.database_file);
  }

  // Rewrites a stored manifest as `change` leaves it.
  void rewrite(const BackupManifest& manifest, const std::function<void(BackupManifest&)>& change) {
    BackupManifest changed = manifest;
    change(changed);
    write_file(manifest_path(manifest), json::serialize_backup_manifest(changed).value());
  }

  void set_runtime_settings(std::string_view json_text) {
    auto connection = temp.connect();
    auto written = db::execute_statement(connection,
                                         "INSERT OR REPLACE INTO app_settings (section, revision, "
                                         "json_value, updated_at, updated_by) "
                                         "VALUES ('open_nap_runtime', 1, ?1, 't', 'test')",
                                         {json_text});
    ASSERT_TRUE(written.has_value());
  }

  void change_database() { exec("INSERT INTO audit_events (occurred_at, actor, action, target, outcome, details_json) VALUES ('t', 'a', 'b', 'c', 'd', '{}')"); }

  std::vector<std::string> listed_names() {
    auto listed = list_generations(context.backups_dir);
    EXPECT_TRUE(listed.has_value());
    std::vector<std::string> names;
    for (const auto& m : listed.value_or(std::vector<BackupManifest>{})) {
      names.push_back(m.database_file);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(CatalogueTest, AMissingBackupsFolderIsAnEmptyList) {
  auto listed = list_generations(context.backups_dir);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
}

TEST_F(CatalogueTest, RefusesGenerationsThatCannotBeTrusted) {
  struct Case {
    std::string name;
    std::function<void(CatalogueTest&, const BackupManifest&)> spoil;
  };
  const std::vector<Case> cases = {
      {"flipped byte",
       [](CatalogueTest& t, const BackupManifest& m) {
         const auto path = t.context.backups_dir / m.database_file;
         std::string bytes = read_file(path);
         bytes[bytes.size() / 2] ^= 0x01;
         write_file(path, bytes);
       }},
      {"manifest symlinked from outside",
       [](CatalogueTest& t, const BackupManifest& m) {
         const auto outside = t.root() / "outside.json";
         fs::rename(t.manifest_path(m), outside);
         fs::create_symlink(outside, t.manifest_path(m));
       }},
      {"database file escaping the folder",
       [](CatalogueTest& t, const BackupManifest& m) {
         fs::copy_file(t.context.backups_dir / m.database_file, t.root() / "x.sqlite");
         fs::remove(t.manifest_path(m));
         const auto escaping = t.context.backups_dir / "..%2Fx.sqlite.json";
         BackupManifest changed = m;
         changed.database_file = "../x.sqlite";
         write_file(escaping, json::serialize_backup_manifest(changed).value());
         write_file(t.context.backups_dir / "..x.sqlite.json",
                    json::serialize_backup_manifest(changed).value());
       }},
      {"duplicated key",
       [](CatalogueTest& t, const BackupManifest& m) {
         std::string bytes = read_file(t.manifest_path(m));
         bytes.replace(bytes.find("{\n"), 2, "{\n  \"sha256\": \"" + m.sha256 + "\",\n");
         write_file(t.manifest_path(m), bytes);
       }},
      {"size differs",
       [](CatalogueTest& t, const BackupManifest& m) {
         t.rewrite(m, [](BackupManifest& c) { c.size_bytes += 1; });
       }},
      {"schema level differs from the file",
       [](CatalogueTest& t, const BackupManifest& m) {
         t.rewrite(m, [](BackupManifest& c) { c.schema_version = 64; });
       }},
      {"another program",
       [](CatalogueTest& t, const BackupManifest& m) {
         t.rewrite(m, [](BackupManifest& c) { c.source_app = "korvane-serverX"; });
       }},
      {"manifest under another name",
       [](CatalogueTest& t, const BackupManifest& m) {
         fs::rename(t.manifest_path(m), t.context.backups_dir / "other.sqlite.json");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(context.backups_dir);
    const auto manifest = make_generation();
    ASSERT_EQ(listed_names(), std::vector<std::string>{manifest.database_file});
    c.spoil(*this, manifest);
    EXPECT_TRUE(listed_names().empty());
  }
}

TEST_F(CatalogueTest, ExtraKeysAndANullCountAreRead) {
  const auto manifest = make_generation();
  std::string bytes = read_file(manifest_path(manifest));
  bytes.replace(bytes.find("{\n"), 2, "{\n  \"comment\": \"hi\",\n");
  const auto users = bytes.find("\"registeredUsers\": 0");
  ASSERT_NE(users, std::string::npos);
  bytes.replace(users, 20, "\"registeredUsers\": null");
  write_file(manifest_path(manifest), bytes);
  auto listed = list_generations(context.backups_dir);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].registered_users, std::nullopt);
}

TEST_F(CatalogueTest, FindsOnlyAcceptedGenerationsByExactName) {
  const auto manifest = make_generation();
  auto found = find_generation(context.backups_dir, manifest.database_file);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, context.backups_dir / manifest.database_file);
  auto missing = find_generation(context.backups_dir, "nosuch.sqlite");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, BackupErrorKind::InvalidInput);
}

TEST(RetentionDays, OnlyAWholeNumberInRangeCounts) {
  struct Case {
    std::string json;
    std::uint32_t days;
  };
  const std::vector<Case> cases = {
      {R"({"retentionDays":7})", 7},         {R"({"retentionDays":0})", 90},
      {R"({"retentionDays":-5})", 90},       {R"({"retentionDays":2.5})", 90},
      {R"({"retentionDays":"30"})", 90},     {R"({"retentionDays":4294967296})", 90},
      {R"({"retentionDays":4294967295})", 4294967295u},
      {R"({"other":1})", 90},                {R"([1,2])", 90},
      {R"({"retentionDays":null})", 90},
  };
  for (const auto& c : cases) {
    auto days = retention_days_from_json(c.json);
    ASSERT_TRUE(days.has_value()) << c.json;
    EXPECT_EQ(*days, c.days) << c.json;
  }
  auto broken = retention_days_from_json("{not json");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "backup manifest failed");
}

TEST_F(CatalogueTest, RetentionComesFromTheRuntimeSettingsRow) {
  set_runtime_settings(R"({"retentionDays":7})");
  EXPECT_EQ(read_retention_days(context).value_or(0), 7u);
  exec("DELETE FROM app_settings WHERE section = 'open_nap_runtime'");
  EXPECT_EQ(read_retention_days(context).value_or(0), 90u);
}

TEST_F(CatalogueTest, AnUnchangedDatabaseGivesUnchangedAndKeepsTheEarlierGeneration) {
  auto first = run_hourly_backup(context);
  ASSERT_TRUE(first.has_value()) << first.error().cause;
  EXPECT_TRUE(*first);
  const auto before = listed_names();
  ASSERT_EQ(before.size(), 1u);
  auto second = run_hourly_backup(context);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  EXPECT_EQ(listed_names(), before);
  EXPECT_EQ(file_names(context.backups_dir).size(), 2u);
}

TEST_F(CatalogueTest, PrunesGenerationsOlderThanTheRetention) {
  set_runtime_settings(R"({"retentionDays":1})");
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const auto three_days = make_generation();
  rewrite(three_days, [&](BackupManifest& m) { m.created_at_unix = now - 3 * kSecondsPerDay; });
  change_database();
  const auto two_days = make_generation();
  rewrite(two_days, [&](BackupManifest& m) { m.created_at_unix = now - 2 * kSecondsPerDay; });
  change_database();
  auto kept = run_hourly_backup(context);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(*kept);
  const auto names = listed_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("main-hourly-"));
  EXPECT_EQ(file_names(context.backups_dir).size(), 2u);
}

TEST_F(CatalogueTest, TheNewestGenerationSurvivesPruningWhateverItsAge) {
  const auto older = make_generation();
  change_database();
  const auto newer = make_generation();
  rewrite(older, [](BackupManifest& m) { m.created_at_unix = 1000; });
  rewrite(newer, [](BackupManifest& m) { m.created_at_unix = 2000; });
  ASSERT_TRUE(prune_generations(context.backups_dir, 1'000'000).has_value());
  EXPECT_EQ(listed_names(), std::vector<std::string>{newer.database_file});
}

TEST_F(CatalogueTest, TheViewRemembersAMissingUserCountAndSortsNewestFirst) {
  const auto first = make_generation();
  change_database();
  const auto second = make_generation();
  rewrite(first, [](BackupManifest& m) {
    m.registered_users.reset();
    m.created_at = "2026-01-02T00:00:00Z";
  });
  rewrite(second, [](BackupManifest& m) { m.created_at = "2026-01-01T23:59:59Z"; });
  auto view = read_backup_settings_view(context);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->revision, 1u);
  EXPECT_EQ(view->retention_days, 90u);
  ASSERT_EQ(view->generations.size(), 2u);
  EXPECT_EQ(view->generations[0].file_name, first.database_file);
  EXPECT_EQ(view->generations[0].registered_users, std::optional<std::uint64_t>(0));
  auto stored = json::read_backup_manifest(read_file(manifest_path(first)));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->registered_users, std::optional<std::uint64_t>(0));
  EXPECT_FALSE(fs::exists(with_suffix(manifest_path(first), kTmpSuffix)));
}

TEST_F(CatalogueTest, ABrokenRuntimeDocumentFailsTheView) {
  set_runtime_settings("{broken");
  auto view = read_backup_settings_view(context);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().kind, BackupErrorKind::Manifest);
}

}  // namespace
}  // namespace korvane::backup_restore
