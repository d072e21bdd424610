#include "storage/db/schema/migration_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../temp_database.hpp"
#include "storage/db/maintenance/database_maintenance.hpp"
#include "storage/db/schema/migration_names.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/settings_sections.hpp"
#include "settings/documents/point_settings.hpp"

namespace korvane::db::schema {
namespace {

using db::testing::count;
using db::testing::exec;
using db::testing::stored_sql;
using db::testing::TempDatabase;

// The stored texts after all steps, as SQLite keeps them.
constexpr std::string_view kFinalUserLinkSync =
    R"sql(CREATE TABLE user_link_sync (user_id BLOB PRIMARY KEY NOT NULL REFERENCES users(id) ON DELETE CASCADE, password_ciphertext BLOB, downloads INTEGER NOT NULL DEFAULT 0 CHECK(downloads >= 0), uploads INTEGER NOT NULL DEFAULT 0 CHECK(uploads >= 0), last_ipv4 INTEGER NOT NULL DEFAULT 0 CHECK(last_ipv4 >= 0), last_seen INTEGER NOT NULL DEFAULT 0 CHECK(last_seen >= 0), state_bits INTEGER NOT NULL DEFAULT 0 CHECK(state_bits >= 0), created INTEGER NOT NULL CHECK(created >= 0), created_by TEXT NOT NULL, last_set_by TEXT NOT NULL, credential_encoding TEXT NOT NULL DEFAULT 'raw' CHECK (credential_encoding IN ('raw','slavanap_encoded')), last_ipv6 TEXT))sql";
constexpr std::string_view kFinalLinkedServers =
    R"sql(CREATE TABLE linked_servers (hostname TEXT COLLATE NOCASE NOT NULL, port INTEGER NOT NULL CHECK(port BETWEEN 1 AND 65535), enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)), password_ciphertext BLOB NOT NULL, lan_override_ip TEXT, compression_mode TEXT NOT NULL DEFAULT 'auto' CHECK(compression_mode IN ('none', 'max', 'auto')), auto_reconnect INTEGER NOT NULL DEFAULT 1 CHECK(auto_reconnect IN (0, 1)), reconnect_seconds INTEGER NOT NULL DEFAULT 60 CHECK(reconnect_seconds >= 1), redirect_target INTEGER NOT NULL DEFAULT 1 CHECK(redirect_target IN (0, 1)), comment TEXT NOT NULL DEFAULT '', auth_mode TEXT NOT NULL DEFAULT 'password' CHECK(auth_mode IN ('resolve', 'password')), remote_password_ciphertext BLOB NOT NULL DEFAULT x'', alias TEXT NOT NULL DEFAULT '' CHECK(length(alias) <= 253 AND instr(alias, char(13)) = 0 AND instr(alias, char(10)) = 0 AND instr(alias, char(0)) = 0), network_build TEXT NOT NULL DEFAULT '19' CHECK(network_build IN ('18', '19')), PRIMARY KEY(hostname, port)))sql";
constexpr std::string_view kFinalServerLinkSettings =
    R"sql(CREATE TABLE server_link_settings (id INTEGER PRIMARY KEY CHECK(id = 1), hub_mode INTEGER NOT NULL CHECK(hub_mode IN (0, 1)), sync_bans INTEGER NOT NULL CHECK(sync_bans IN (0, 1)), sync_registered INTEGER NOT NULL CHECK(sync_registered IN (0, 1)), redirect_enabled INTEGER NOT NULL DEFAULT 0 CHECK(redirect_enabled IN (0, 1)), accept_remote_users INTEGER NOT NULL DEFAULT 1 CHECK(accept_remote_users IN (0, 1)), sync_blocks INTEGER NOT NULL DEFAULT 0 CHECK(sync_blocks IN (0, 1)), max_direct_links INTEGER NOT NULL DEFAULT 0 CHECK(max_direct_links >= 0), meta_ports TEXT NOT NULL DEFAULT '8875' CHECK(length(meta_ports) <= 512 AND instr(meta_ports, char(13)) = 0 AND instr(meta_ports, char(10)) = 0 AND instr(meta_ports, char(0)) = 0)))sql";
constexpr std::string_view kFinalAdminAccessPolicy =
    R"sql(CREATE TABLE "admin_access_policy" (singleton INTEGER PRIMARY KEY CHECK(singleton = 1), exposure TEXT NOT NULL CHECK(exposure IN ('loopback','lan','external')), password_configured INTEGER NOT NULL CHECK(password_configured IN (0,1))))sql";
constexpr std::string_view kFinalMetricBuckets = R"sql(CREATE TABLE metric_buckets (
  bucket_start_utc INTEGER NOT NULL,
  bucket_width_seconds INTEGER NOT NULL
    CHECK(bucket_width_seconds IN (60, 300, 1800, 7200)),
  cpu_average REAL NOT NULL,
  cpu_maximum REAL NOT NULL,
  memory_average REAL NOT NULL,
  memory_maximum INTEGER NOT NULL,
  sample_count INTEGER NOT NULL CHECK(sample_count > 0), online_users REAL, committed_files REAL, connected_links REAL, receive_bytes_per_second REAL, transmit_bytes_per_second REAL, searches INTEGER, transfers INTEGER, browses INTEGER, disk_read_bytes_per_second REAL, disk_write_bytes_per_second REAL, disk_free_bytes INTEGER,
  CHECK(bucket_start_utc % bucket_width_seconds = 0),
  PRIMARY KEY(bucket_start_utc, bucket_width_seconds)
))sql";

TEST(MigrationRunner, FreshDatabaseReachesTheFinalSchema) {
  TempDatabase db;
  auto opened = open_main_database(db.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();

  Connection c = db.connect();
  const struct {
    std::string_view table;
    std::string_view text;
    std::size_t length;
  } finals[] = {
      {"user_link_sync", kFinalUserLinkSync, 648},
      {"linked_servers", kFinalLinkedServers, 993},
      {"server_link_settings", kFinalServerLinkSettings, 735},
      {"admin_access_policy", kFinalAdminAccessPolicy, 234},
      {"metric_buckets", kFinalMetricBuckets, 728},
  };
  for (const auto& expected : finals) {
    EXPECT_EQ(expected.text.size(), expected.length) << expected.table;
    EXPECT_EQ(stored_sql(c, expected.table), expected.text) << expected.table;
  }
  EXPECT_EQ(count(c, "PRAGMA user_version"), 71);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM schema_migrations"), 71);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'user_activity'"), 0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM admin_access_policy WHERE singleton = 1 AND exposure = "
                     "'loopback' AND password_configured = 0"),
            1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM admin_read_revisions WHERE revision = 0"), 3);
  auto integrity = run_integrity_check(c);
  ASSERT_TRUE(integrity.has_value());
  EXPECT_EQ(*integrity, "ok");
  auto points = read_settings_section_json(c, "points");
  ASSERT_TRUE(points.has_value() && points->has_value());
  EXPECT_EQ(**points, open_nap_settings::kDefaultPointSettingsJson);
}

}  // namespace
}  // namespace korvane::db::schema
