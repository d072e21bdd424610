// The server's own history over the real binary: a minute of serving adds one point to the
// day's statistics, minutes planted three days back come back rolled up into five-minute
// buckets, old dated log files are pruned while a symbolic link with such a name stays, and a
// range in the wrong letter case is refused.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "binary/stderr_lines.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::test_helpers {
namespace {

using namespace std::chrono_literals;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class MetricsEndToEnd : public LoopbackServerTest {
 protected:
  void old_file(const std::string& name) {
    const auto path = root / "logs" / name;
    std::ofstream(path) << "old\n";
    const std::time_t when = static_cast<std::time_t>(unix_now() - 100 * 86400);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  bool present(const std::string& name) const {
    struct stat info{};
    return ::lstat((root / "logs" / name).c_str(), &info) == 0;
  }
  HttpAnswer statistics(std::string_view range) {
    return http_request(admin_port, "GET", "/api/v1/statistics?range=" + std::string(range));
  }
};

TEST_F(MetricsEndToEnd, AMinuteOfServingIsRecordedAndOldHistoryIsRolledUpAndPruned) {
  // Ten one-minute buckets three days back, from a five-minute boundary: two 300-second buckets
  // once rolled up.
  const std::int64_t planted = (unix_now() - 3 * 86400) / 300 * 300;
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [planted](const db::MainDatabase& database) {
    auto writer = database.writer();
    ASSERT_TRUE(writer);
    for (int i = 0; i < 10; ++i) {
      const std::string sql =
          "INSERT INTO metric_buckets (bucket_start_utc, bucket_width_seconds, cpu_average, cpu_maximum, "
          "memory_average, memory_maximum, sample_count) VALUES (" +
          std::to_string(planted + 60 * i) + ", 60, 4.0, 4.0, 1000.0, 1000, 1)";
      ASSERT_TRUE(db::execute_batch(writer->connection(), sql));
    }
  }));
  std::filesystem::create_directories(root / "logs");
  const char* pruned[] = {"operations-2020-01-01.jsonl", "diagnostic-20200101.log", "lobby-20200101.log"};
  for (const char* name : pruned) ASSERT_NO_FATAL_FAILURE(old_file(name));
  ASSERT_NO_FATAL_FAILURE(old_file("kept-target.txt"));
  std::filesystem::create_symlink("kept-target.txt", root / "logs" / "operations-2020-01-02.jsonl");
  ASSERT_NO_FATAL_FAILURE(old_file("operations-2020-01-02.jsonl"));

  ASSERT_NO_FATAL_FAILURE(serve_console());

  // The first minute step comes within a minute of the start: waited for past that minute, by a
  // margin scaled to the server under test.
  const auto deadline = std::chrono::steady_clock::now() + 60s + answer_bound(15s);
  HttpAnswer day;
  while (std::chrono::steady_clock::now() < deadline) {
    day = statistics("24h");
    if (day.status == 200 && count_of(day.body, "\"bucketWidthSeconds\":60") >= 1) break;
    ::usleep(500'000);
  }
  EXPECT_EQ(day.status, 200) << day.body;
  EXPECT_EQ(count_of(day.body, "\"bucketWidthSeconds\":60"), 1u) << day.body << server->err_text();
  EXPECT_EQ(count_of(day.body, "\"sampleCount\":1}"), 1u) << day.body;

  const HttpAnswer week = statistics("7d");
  EXPECT_EQ(week.status, 200);
  EXPECT_EQ(count_of(week.body, "\"bucketWidthSeconds\":300"), 2u) << week.body;
  EXPECT_NE(week.body.find("{\"bucketStartUtc\":" + std::to_string(planted) +
                           ",\"bucketWidthSeconds\":300,\"cpuAverage\":4,\"cpuMaximum\":4,\"memoryAverage\":1000,"
                           "\"memoryMaximum\":1000,\"sampleCount\":5}"),
            std::string::npos)
      << week.body;

  for (const char* name : pruned) EXPECT_FALSE(present(name)) << name;
  EXPECT_TRUE(present("operations-2020-01-02.jsonl"));
  EXPECT_TRUE(present("kept-target.txt"));

  const HttpAnswer upper = statistics("24H");
  EXPECT_EQ(upper.status, 400);
  EXPECT_EQ(upper.body, R"({"error":"invalid_statistics_query"})");
  stop();
}

}  // namespace
}  // namespace korvane::test_helpers
