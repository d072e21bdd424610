#include "app/process/data_root/data_root_preparation.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "data_roots/scratch_dir.hpp"

namespace korvane::lib {
namespace {

using test_helpers::ScratchDir;
using test_helpers::Umask077;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

TEST(PrepareDataRoot, CreatesAMissingRootClosedToOthersWithItsLayoutAndLock) {
  Umask077 mask;
  ScratchDir scratch;
  const auto root = scratch / "root";
  auto prepared = prepare_data_root(root);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().source;
  EXPECT_EQ(prepared->data_root, root);
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "state"), 0700u);
  EXPECT_EQ(mode_of(root / ".korvane.lock"), 0600u);
  EXPECT_FALSE(try_lock_data_root(root).has_value());
  prepared = std::unexpected(DataRootError{});
  EXPECT_TRUE(try_lock_data_root(root).has_value());
}

TEST(PrepareDataRoot, FailuresNameTheGivenPathAndTheirStage) {
  Umask077 mask;
  ScratchDir scratch;
  std::ofstream(scratch / "file") << "x";
  std::filesystem::create_directory(scratch / "open");
  ::chmod((scratch / "open").c_str(), 0755);
  struct Case {
    std::filesystem::path given;
    const char* stage;
    const char* source;
  };
  const Case cases[] = {
      {"relative/root", "validate-data-root", "data root must be absolute"},
      {"", "validate-data-root", "data root must be absolute"},
      {scratch / "no" / "parent", "create-data-root", "No such file or directory (os error 2)"},
      {scratch / "file", "create-data-root", "File exists (os error 17)"},
      {scratch / "open", "validate-data-root-permissions", "data root is accessible by group or others (mode 755)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.native());
    const auto refused = prepare_data_root(c.given);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().path, c.given);
    EXPECT_EQ(refused.error().stage, c.stage);
    EXPECT_EQ(refused.error().source, c.source);
  }
  // A refused root is left as it was.
  EXPECT_TRUE(std::filesystem::is_empty(scratch / "open"));
  EXPECT_EQ(mode_of(scratch / "open"), 0755u);
}

TEST(PrepareDataRoot, ALayoutFailureReleasesTheLock) {
  Umask077 mask;
  ScratchDir scratch;
  const auto root = scratch / "root";
  ASSERT_TRUE(prepare_data_root(root).has_value());
  std::filesystem::remove(root / "logs");
  std::ofstream(root / "logs") << "x";
  const auto refused = prepare_data_root(root);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, "create-layout-directory");
  EXPECT_TRUE(try_lock_data_root(root).has_value());
}

TEST(OpenInitializedDataRoot, NeedsTheDatabaseAndAFreeLockAtOnce) {
  Umask077 mask;
  ScratchDir scratch;
  const auto root = scratch / "root";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  const auto empty = open_initialized_data_root(root);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().stage, "validate-data-root");
  EXPECT_EQ(empty.error().source, "data root is not initialized");
  EXPECT_EQ(empty.error().recovery, "specify a data root that contains main.sqlite (created by init or serve)");
  EXPECT_FALSE(open_initialized_data_root("relative").has_value());

  std::ofstream(root / "main.sqlite") << "";
  auto held = prepare_data_root(root);
  ASSERT_TRUE(held.has_value());
  const auto start = std::chrono::steady_clock::now();
  const auto locked = open_initialized_data_root(root);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().stage, "acquire-data-root-lock");
  EXPECT_EQ(locked.error().recovery, "stop the Korvane server that uses this data root first");
  EXPECT_EQ(locked.error().source, "data root is already locked: " + root.native());

  held = std::unexpected(DataRootError{});
  EXPECT_TRUE(open_initialized_data_root(root).has_value());
}

}  // namespace
}  // namespace korvane::lib
