#include "rt/runtime/processors.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::rt {
namespace {

// A cgroup mount of its own under the temporary directory: files written by relative path.
class FakeCgroupMount {
 public:
  FakeCgroupMount()
      : root_(std::filesystem::temp_directory_path() /
              ("korvane-cgroup-" + std::to_string(::getpid()) + "-" + std::to_string(++made_))) {
    std::filesystem::create_directories(root_);
  }
  ~FakeCgroupMount() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  void write(const std::string& relative, const std::string& text) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  static inline int made_ = 0;
  std::filesystem::path root_;
};

struct QuotaCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string membership;
  std::optional<std::size_t> limit;
};

TEST(ProcessorsTest, CgroupQuotaGivesTheProcessorsItPaysFor) {
  const std::vector<QuotaCase> cases = {
      {"unified, two processors", {{"cgroup.controllers", "cpu\n"}, {"app/cpu.max", "200000 100000\n"}}, "0::/app\n", 2},
      {"unified, a part of a processor rounds up",
       {{"cgroup.controllers", "cpu\n"}, {"app/cpu.max", "150000 100000\n"}}, "0::/app\n", 2},
      {"unified, less than one processor is one",
       {{"cgroup.controllers", "cpu\n"}, {"app/cpu.max", "20000 100000\n"}}, "0::/app\n", 1},
      {"unified, no quota", {{"cgroup.controllers", "cpu\n"}, {"app/cpu.max", "max 100000\n"}}, "0::/app\n", std::nullopt},
      {"unified, the tighter quota above the cgroup holds",
       {{"cgroup.controllers", "cpu\n"},
        {"pod/cpu.max", "300000 100000\n"},
        {"pod/app/cpu.max", "max 100000\n"},
        {"pod/app/worker/cpu.max", "800000 100000\n"}},
       "0::/pod/app/worker\n",
       3},
      {"unified, a container that sees its own cgroup at the top",
       {{"cgroup.controllers", "cpu\n"}, {"cpu.max", "400000 100000\n"}}, "0::/kubepods/pod1/abc\n", 4},
      {"unified beside version 1, its top at \"unified\"",
       {{"unified/cgroup.controllers", "\n"}, {"unified/app/cpu.max", "100000 50000\n"}}, "0::/app\n", 2},
      {"version 1, cpu and cpuacct together",
       {{"cpu,cpuacct/app/cpu.cfs_quota_us", "250000\n"}, {"cpu,cpuacct/app/cpu.cfs_period_us", "100000\n"}},
       "12:memory:/app\n4:cpu,cpuacct:/app\n",
       3},
      {"version 1, cpu alone, no quota",
       {{"cpu/app/cpu.cfs_quota_us", "-1\n"}, {"cpu/app/cpu.cfs_period_us", "100000\n"}}, "1:cpu:/app\n", std::nullopt},
      {"version 1 and unified both listed: the tighter",
       {{"unified/cgroup.controllers", "\n"},
        {"unified/app/cpu.max", "600000 100000\n"},
        {"cpu/app/cpu.cfs_quota_us", "200000\n"},
        {"cpu/app/cpu.cfs_period_us", "100000\n"}},
       "1:cpu:/app\n0::/app\n",
       2},
      {"a file that does not parse is no quota",
       {{"cgroup.controllers", "cpu\n"}, {"app/cpu.max", "2e5 100000\n"}}, "0::/app\n", std::nullopt},
      {"a zero period is no quota",
       {{"cpu/app/cpu.cfs_quota_us", "100000\n"}, {"cpu/app/cpu.cfs_period_us", "0\n"}}, "1:cpu:/app\n", std::nullopt},
      {"a membership line without its fields is skipped",
       {{"cgroup.controllers", "cpu\n"}, {"cpu.max", "100000 100000\n"}}, "garbage\n0::/\n", 1},
      {"no cpu controller listed", {{"memory/app/memory.max", "1000\n"}}, "3:memory:/app\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeCgroupMount mount;
    for (const auto& [relative, text] : c.files) mount.write(relative, text);
    EXPECT_EQ(cgroup_processor_limit(mount.root(), c.membership), c.limit);
  }
}

TEST(ProcessorsTest, NoMountGivesNoQuota) {
  EXPECT_EQ(cgroup_processor_limit("/nonexistent/korvane-cgroup", "0::/app\n1:cpu:/app\n"), std::nullopt);
}

}  // namespace
}  // namespace korvane::rt
