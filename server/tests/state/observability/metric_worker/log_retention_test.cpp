// The log file retention passes: which names they recognise, the age rule, and a pass that
// skips what it cannot delete and goes on.

#include "state/observability/metric_worker/log_retention.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "data_roots/scratch_dir.hpp"

namespace korvane::metrics {
namespace {

constexpr std::int64_t kRetentionNow = 1'700'000'000;
constexpr std::int64_t kDay = 86400;

class LogRetentionTest : public ::testing::Test {
 protected:
  std::filesystem::path make(const std::string& name, std::int64_t modified) {
    const auto path = dir / name;
    std::ofstream(path) << "line\n";
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  bool exists(const std::string& name) const {
    struct stat info{};
    return ::lstat((dir / name).c_str(), &info) == 0;
  }

  test_helpers::ScratchDir scratch;
  std::filesystem::path dir = scratch.path();
};

TEST(LogRetentionNames, TheRulesOfEachPass) {
  const struct {
    std::string_view name;
    bool operation;
    bool channel;
  } cases[] = {
      {"operations-2020-01-01.jsonl", true, false},
      {"operations-9999-99-99.jsonl", true, false},  // digits, not a date
      {"operations.jsonl", false, false},
      {"operations-2020-1-01.jsonl", false, false},
      {"operations-2020-01-01.jsonl.1", false, false},
      {"lobby-20240101.log", false, true},
      {"-20240101.log", false, false},
      {"lobby-2024010.log", false, false},
      {"lobby-20240101.txt", false, false},
      {"a-b-20240101.log", false, true},  // the channel a-b
      {"a-20240101-x.log", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_operation_log_archive_name(c.name), c.operation) << c.name;
    EXPECT_EQ(is_channel_log_file_name(c.name), c.channel) << c.name;
  }
}

TEST_F(LogRetentionTest, OldMatchingFilesGoAndEverythingElseStays) {
  make("operations-2020-01-01.jsonl", kRetentionNow - 91 * kDay);
  make("operations-2020-01-02.jsonl", kRetentionNow - 89 * kDay);
  make("operations-2020-01-03.jsonl", kRetentionNow - 90 * kDay);  // exactly at the cutoff
  make("operations.jsonl", kRetentionNow - 400 * kDay);
  make("diagnostic-20200101.log", kRetentionNow - 100 * kDay);
  make("diagnostic-2020-01-01.log", kRetentionNow - 100 * kDay);
  make("lobby-20200101.log", kRetentionNow - 100 * kDay);
  std::filesystem::create_directory(dir / "operations-2019-01-01.jsonl");
  std::filesystem::create_symlink(dir / "operations.jsonl", dir / "operations-2018-01-01.jsonl");
  auto pass = prune_log_files(dir, kRetentionNow, 90);
  ASSERT_TRUE(pass) << pass.error().text;
  EXPECT_EQ(pass->deleted, 3u);
  EXPECT_EQ(pass->failed, 0u);
  for (const char* gone : {"operations-2020-01-01.jsonl", "diagnostic-20200101.log", "diagnostic-2020-01-01.log"}) {
    EXPECT_FALSE(exists(gone)) << gone;
  }
  for (const char* kept : {"operations-2020-01-02.jsonl", "operations-2020-01-03.jsonl", "operations.jsonl",
                           "lobby-20200101.log", "operations-2019-01-01.jsonl", "operations-2018-01-01.jsonl"}) {
    EXPECT_TRUE(exists(kept)) << kept;
  }
  auto channel = prune_channel_log_files(dir, kRetentionNow, 90);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->deleted, 1u);
  EXPECT_FALSE(exists("lobby-20200101.log"));
}

// Marks the file immutable (root can then not delete it either); false where that is refused.
bool make_immutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

TEST_F(LogRetentionTest, AFileThatCannotBeDeletedIsSkippedAndThePassGoesOn) {
  for (const char* name : {"operations-2020-01-01.jsonl", "operations-2020-01-02.jsonl", "diagnostic-20200101.log",
                           "diagnostic-20200102.log"}) {
    make(name, kRetentionNow - 100 * kDay);
  }
  std::filesystem::create_symlink(dir / "absent", dir / "operations-2020-01-03.jsonl");
  const auto stuck = dir / "operations-2020-01-02.jsonl";
  if (!make_immutable(stuck, true)) GTEST_SKIP() << "this file system or user cannot make a file immutable";
  auto pass = prune_log_files(dir, kRetentionNow, 90);
  make_immutable(stuck, false);
  ASSERT_TRUE(pass) << pass.error().text;
  EXPECT_EQ(pass->deleted, 3u);
  EXPECT_EQ(pass->failed, 1u);
  EXPECT_EQ(pass->first_failure, "operations-2020-01-02.jsonl: Operation not permitted");
  EXPECT_TRUE(exists("operations-2020-01-02.jsonl"));
  EXPECT_TRUE(exists("operations-2020-01-03.jsonl"));  // the link
}

TEST_F(LogRetentionTest, AMissingFolderOrACutoffOutOfRangeStopsThePass) {
  EXPECT_FALSE(prune_log_files(dir / "absent", kRetentionNow, 90));
  const auto before_epoch = prune_log_files(dir, 10, 1);
  ASSERT_FALSE(before_epoch);
  EXPECT_EQ(before_epoch.error().text, "retention cutoff is before 1970");
  const auto overflow = prune_log_files(dir, std::numeric_limits<std::int64_t>::min() + 5, 1);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().text, "retention cutoff is outside the supported timestamp range");
}

}  // namespace
}  // namespace korvane::metrics
