// The strict /proc readers, with the kernel's own forms and malformed ones.

#include "state/observability/process_metrics/proc_readers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace korvane::process_metrics {
namespace {

// Fields 1 to 15 and a few more: pid, comm, state, ppid, pgrp, session, tty_nr, tpgid (may be
// -1), flags, minflt, cminflt, majflt, cmajflt, utime, stime, cutime ...
constexpr std::string_view kStat = "4242 (korvane-server) S 1 4242 4242 0 -1 4194560 1500 0 3 0 120 37 0 0 20 0\n";

TEST(ProcReaders, StatGivesUserPlusSystemTicks) {
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> ticks;
  } cases[] = {
      {kStat, 157},
      {"7 (a b) c) R 1 1 1 0 -1 0 0 0 0 0 5 6 0\n", 11},          // the comm holds ") " and spaces
      {"7 () R 1 1 1 0 -1 0 0 0 0 0 5 6\n", 11},                     // a thread may clear its name
      {"4242 (korvane-server) S 1 4242 4242 0 -1 4194560 1500 0 3 0 120 37 0 0 20 0", std::nullopt},  // no LF
      {"4242 (x) S 1 2 3 0 -1 0 0 0 0 0 120\n", std::nullopt},      // cut before stime
      {"4242 (x) S 1 2 3 0 -1 0 0 0 0 0 -120 37\n", std::nullopt},  // a signed utime
      {"4242 (x) S 1 2 3 0 -1 0 0 0 0 0 120  37\n", std::nullopt},  // two spaces
      {"4242 (x) S 1 2 3 0 -1 0 0 0 0 0 18446744073709551615 1\n", std::nullopt},  // the sum overflows
      {"x42 (x) S 1 2 3 0 -1 0 0 0 0 0 1 2\n", std::nullopt},
      {"42 (x)S 1 2 3 0 -1 0 0 0 0 0 1 2\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stat_cpu_ticks(c.text), c.ticks) << c.text;
}

TEST(ProcReaders, StatmGivesResidentPages) {
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> pages;
  } cases[] = {
      {"52000 1234 800 300 0 9000 0\n", 1234},
      {"52000 1234 800 300 0 9000\n", std::nullopt},
      {"52000 1234 800 300 0 9000 0 0\n", std::nullopt},
      {"52000 1234 800 300 0 9000 0", std::nullopt},
      {"52000 12a4 800 300 0 9000 0\n", std::nullopt},
      {" 52000 1234 800 300 0 9000 0\n", std::nullopt},
      {"52000 1234 800 300 0 9000 0\n\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_statm_resident_pages(c.text), c.pages) << c.text;
}

TEST(ProcReaders, IoGivesStorageBytes) {
  EXPECT_EQ(parse_io_bytes("rchar: 10\nwchar: 20\nsyscr: 1\nsyscw: 2\nread_bytes: 4096\nwrite_bytes: 8192\n"
                           "cancelled_write_bytes: 0\n"),
            (StorageBytes{4096, 8192}));
  EXPECT_FALSE(parse_io_bytes("read_bytes: 4096\n"));
  EXPECT_FALSE(parse_io_bytes("read_bytes: 4096\nwrite_bytes: x\n"));
  EXPECT_FALSE(parse_io_bytes("read_bytes:4096\nwrite_bytes: 1\n"));
}

TEST(ProcReaders, TheRunningProcessIsReadable) {
  const auto stat = read_small_file("/proc/self/stat");
  ASSERT_TRUE(stat);
  EXPECT_TRUE(parse_stat_cpu_ticks(*stat)) << *stat;
  const auto statm = read_small_file("/proc/self/statm");
  ASSERT_TRUE(statm);
  EXPECT_GT(parse_statm_resident_pages(*statm).value_or(0), 0u) << *statm;
}

TEST(ProcReaders, CpuinfoGivesTheFirstProcessor) {
  struct Case {
    std::string_view text;
    std::optional<CpuDescription> expected;
  };
  const std::vector<Case> cases = {
      {"processor\t: 0\nmodel name\t: Test CPU @ 2.40GHz  \ncpu MHz\t\t: 2400.123\n"
       "processor\t: 1\nmodel name\t: Other\ncpu MHz\t\t: 800.000\n",
       CpuDescription{"Test CPU @ 2.40GHz", 2400}},
      {"model name\t: Plain\n", CpuDescription{"Plain", 0}},                   // no frequency line
      {"model name\t: A\x01\xff" "B\ncpu MHz : x\n", CpuDescription{"AB", 0}},  // printable ASCII only
      {"processor\t: 0\nBogoMIPS\t: 100.00\n", std::nullopt},                // no model name
      {"model name\t:\n", std::nullopt},                                      // an empty one
      {"model names\t: X\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_cpuinfo(c.text), c.expected);
  }
}

TEST(ProcReaders, MeminfoGivesTheTotalInBytes) {
  EXPECT_EQ(parse_meminfo_total_bytes("MemTotal:       16314420 kB\nMemFree: 1 kB\n"), 16314420ull * 1024);
  EXPECT_EQ(parse_meminfo_total_bytes("MemFree: 1 kB\n"), std::nullopt);
  EXPECT_EQ(parse_meminfo_total_bytes("MemTotal: 12 MB\n"), std::nullopt);
  EXPECT_EQ(parse_meminfo_total_bytes("MemTotal: 99999999999999999999 kB\n"), std::nullopt);
}

}  // namespace
}  // namespace korvane::process_metrics
