#include "app/process/data_root/data_root_layout.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "data_roots/scratch_dir.hpp"

namespace korvane::lib {
namespace {

using test_helpers::ScratchDir;

void write_root_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(EnsureDataRootLayout, AFreshRootGetsItsThreeDirectories) {
  ScratchDir scratch;
  const auto done = ensure_data_root_layout(scratch.path());
  ASSERT_TRUE(done.has_value()) << done.error().source;
  EXPECT_EQ(*done, scratch.path());
  for (const char* name : {"backups", "logs", "state", "languages"}) EXPECT_TRUE(std::filesystem::is_directory(scratch / name));
}

TEST(EnsureDataRootLayout, RefusesDatabaseFilesTheServerWouldNotHaveLeft) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> arrange;
    const char* stage;
    const char* failing_entry;
    const char* source;
  };
  const Case cases[] = {
      {"wal without database", [](const auto& root) { write_root_file(root / "main.sqlite-wal", ""); },
       "validate-main-database", "main.sqlite-wal", "main.sqlite sidecar exists without main.sqlite"},
      {"journal reported before wal",
       [](const auto& root) {
         write_root_file(root / "main.sqlite-wal", "");
         write_root_file(root / "main.sqlite-journal", "");
       },
       "validate-main-database", "main.sqlite-journal", "main.sqlite sidecar exists without main.sqlite"},
      {"database as a link",
       [](const auto& root) {
         write_root_file(root / "real.sqlite", "");
         std::filesystem::create_symlink(root / "real.sqlite", root / "main.sqlite");
       },
       "validate-runtime-file", "main.sqlite", "runtime-owned entry must be a regular non-link file"},
      {"database with a second hard link",
       [](const auto& root) {
         write_root_file(root / "main.sqlite", "");
         std::filesystem::create_hard_link(root / "main.sqlite", root / "copy.sqlite");
       },
       "validate-runtime-file", "main.sqlite", "runtime-owned entry must have one regular non-reparse identity"},
      {"sidecar as a directory",
       [](const auto& root) {
         write_root_file(root / "main.sqlite", "");
         std::filesystem::create_directory(root / "main.sqlite-shm");
       },
       "validate-runtime-file", "main.sqlite-shm", "runtime-owned entry must be a regular non-link file"},
      {"logs as a file", [](const auto& root) { write_root_file(root / "logs", ""); }, "create-layout-directory", "logs",
       "File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    c.arrange(scratch.path());
    const auto refused = ensure_data_root_layout(scratch.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().stage, c.stage);
    EXPECT_EQ(refused.error().path, scratch / c.failing_entry);
    EXPECT_EQ(refused.error().source, c.source);
  }
}

TEST(EnsureDataRootLayout, AcceptsAServedRootAndALinkedLogsDirectory) {
  ScratchDir scratch;
  const auto root = scratch / "root";
  std::filesystem::create_directory(root);
  write_root_file(root / "main.sqlite", "x");
  write_root_file(root / "main.sqlite-wal", "");
  write_root_file(root / "main.sqlite-shm", "");
  std::filesystem::create_directory(scratch / "elsewhere");
  std::filesystem::create_directory_symlink(scratch / "elsewhere", root / "logs");
  EXPECT_TRUE(ensure_data_root_layout(root).has_value());
}

TEST(EnsureDataRootLayout, RemovesOnlyWhatReadsAsAnOlderLayoutManifest) {
  struct Case {
    const char* name;
    const char* content;
    bool removed;
  };
  const Case cases[] = {
      {"layout.json", R"({"schema_version":3,"layout_version":1,"initialization_token":"t"})", true},
      {"layout.json", " \t\r\n{\"initialization_token\":\"t\",\"layout_version\":1,\"schema_version\":3}\n", true},
      {"layout.json", R"([3,1,"t"])", true},
      {"layout.json", R"({"schema_version":3,"layout_version":1,"initialization_token":"t","extra":1})", false},
      {"layout.json", R"({"schema_version":-3,"layout_version":1,"initialization_token":"t"})", false},
      {"layout.json", R"({"schema_version":4294967296,"layout_version":1,"initialization_token":"t"})", false},
      {"layout.json", R"({"schema_version":3,"layout_version":1,"initialization_token":"t"} x)", false},
      {"layout.json", R"({"schema_version":3,"schema_version":3,"layout_version":1,"initialization_token":"t"})", false},
      {"layout.json", R"([3,1])", false},
      {"layout.json", "", false},
      {".layout.3.tmp", "", true},
      {".layout.3.tmp", R"([3,1,"t"])", true},
      {".layout.3.tmp", "junk", false},
      {".layout..tmp", "", false},  // 12 bytes: not a manifest name
      {"Layout.json", R"([3,1,"t"])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.content);
    ScratchDir scratch;
    write_root_file(scratch / c.name, c.content);
    ASSERT_TRUE(ensure_data_root_layout(scratch.path()).has_value());
    EXPECT_EQ(std::filesystem::exists(scratch / c.name), !c.removed);
  }
}

TEST(EnsureDataRootLayout, ADirectoryWithAManifestNameIsSkipped) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch / "layout.json");
  ASSERT_TRUE(ensure_data_root_layout(scratch.path()).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "layout.json"));
}

TEST(DataRootDatabaseFiles, PresenceAndTheExistingSidecars) {
  ScratchDir scratch;
  EXPECT_FALSE(data_root_has_main_database(scratch.path()));
  write_root_file(scratch / "real.sqlite", "");
  std::filesystem::create_symlink(scratch / "real.sqlite", scratch / "main.sqlite");
  EXPECT_TRUE(data_root_has_main_database(scratch.path()));

  write_root_file(scratch / "other.sqlite", "");
  write_root_file(scratch / "other.sqlite-wal", "");
  const auto files = existing_database_files(scratch / "other.sqlite");
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files, (std::vector<std::filesystem::path>{scratch / "other.sqlite", scratch / "other.sqlite-wal"}));
}

}  // namespace
}  // namespace korvane::lib
