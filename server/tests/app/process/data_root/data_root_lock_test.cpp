#include "app/process/data_root/data_root_lock.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "data_roots/scratch_dir.hpp"

namespace korvane::lib {
namespace {

using test_helpers::ScratchDir;
using test_helpers::Umask077;
using Kind = DataRootLockError::Kind;

TEST(DataRootLock, ASecondLockInTheSameProcessIsRefusedUntilTheFirstIsDropped) {
  Umask077 mask;
  ScratchDir scratch;
  auto first = try_lock_data_root(scratch.path());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->data_root, scratch.path());
  struct stat status {};
  ASSERT_EQ(::stat((scratch / ".korvane.lock").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const auto second = try_lock_data_root(scratch.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, Kind::AlreadyLocked);
  EXPECT_EQ(second.error().message(), "data root is already locked: " + scratch.path().native());

  first->file.reset();
  // The lock file stays; nobody holds it, so it does not block.
  EXPECT_TRUE(try_lock_data_root(scratch.path()).has_value());
}

TEST(DataRootLock, ALinkedRootIsLockedInTheTargetDirectory) {
  ScratchDir scratch;
  const auto target = scratch / "target";
  ASSERT_TRUE(std::filesystem::create_directory(target));
  std::filesystem::create_directory_symlink(target, scratch / "link");
  auto held = try_lock_data_root(scratch / "link");
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->data_root, target);
  EXPECT_TRUE(std::filesystem::exists(target / ".korvane.lock"));
  const auto refused = try_lock_data_root(target);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "data root is already locked: " + target.native());
}

TEST(DataRootLock, AMissingRootFailsAtOnceWithTheCanonicalizeText) {
  ScratchDir scratch;
  const auto missing = scratch / "missing";
  const auto refused = acquire_data_root_lock(missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::CanonicalizeFailed);
  EXPECT_EQ(refused.error().message(),
            "failed to canonicalize data root " + missing.native() + ": No such file or directory (os error 2)");
}

// A clock that moves only when the wait sleeps, and counts the attempts.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  int sleeps = 0;
  std::function<void()> on_sleep;
  LockWaitClock clock() {
    return LockWaitClock{[this] { return now; },
                         [this](std::chrono::milliseconds pause) {
                           now += pause;
                           ++sleeps;
                           if (on_sleep) on_sleep();
                         }};
  }
};

std::expected<DataRootDirectory, std::error_code> open_directory(const std::filesystem::path& path) {
  auto fd = open_canonical_directory(path);
  if (!fd) return std::unexpected(fd.error());
  return DataRootDirectory{path, std::move(*fd)};
}

// A root locked by somebody else, and the directory a second locker opened.
struct ContestedRoot {
  ScratchDir scratch;
  DataRootLock held = try_lock_data_root(scratch.path()).value();
  DataRootDirectory directory = open_directory(scratch.path()).value();
};

TEST(DataRootLock, TheWaitEndsAtTheFirstCheckAtOrAfterFiveSeconds) {
  EXPECT_FALSE(lock_wait_is_over(std::chrono::milliseconds(4999)));
  EXPECT_TRUE(lock_wait_is_over(std::chrono::milliseconds(5000)));

  ContestedRoot root;
  FakeClock fake;
  const auto refused = acquire_data_root_lock(root.directory, fake.clock());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::AlreadyLocked);
  // Attempts at 0, 0.25, ..., 5.0 seconds: 21 attempts, 20 sleeps.
  EXPECT_EQ(fake.sleeps, 20);
  EXPECT_EQ(fake.now - std::chrono::steady_clock::time_point{}, std::chrono::seconds(5));
}

TEST(DataRootLock, ALockReleasedDuringTheWaitIsTakenByTheNextAttempt) {
  ContestedRoot root;
  FakeClock fake;
  fake.on_sleep = [&] {
    if (fake.sleeps == 8) root.held.file.reset();  // 2 seconds in
  };
  const auto taken = acquire_data_root_lock(root.directory, fake.clock());
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_EQ(fake.sleeps, 8);
}

TEST(DataRootLock, TheLockStaysWithTheOpenedDirectoryWhenThePathIsSwapped) {
  ScratchDir scratch;
  const auto checked = scratch / "checked";
  const auto elsewhere = scratch / "elsewhere";
  ASSERT_TRUE(std::filesystem::create_directory(checked));
  ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
  auto directory = open_directory(checked);
  ASSERT_TRUE(directory.has_value());
  // The checked directory moves away and a link to another one takes its name.
  std::filesystem::rename(checked, scratch / "moved");
  std::filesystem::create_directory_symlink(elsewhere, checked);
  auto held = try_lock_data_root(*directory);
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(std::filesystem::exists(scratch / "moved" / ".korvane.lock"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere / ".korvane.lock"));
}

}  // namespace
}  // namespace korvane::lib
