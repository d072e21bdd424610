// A server started on two processors (an affinity mask, as taskset or a cpuset gives it) runs two
// connection contexts and two main io threads, however many processors the machine has, and
// serves: each io thread beyond the processors would only wait its turn on the same two.

#include <sched.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"

namespace korvane::test_helpers {
namespace {

// The process's threads by name, from /proc/<pid>/task/*/comm.
std::map<std::string, int> threads_by_name(pid_t pid) {
  std::map<std::string, int> named;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++named[name];
  }
  return named;
}

class UsableProcessorsEndToEnd : public LoopbackServerTest {};

TEST_F(UsableProcessorsEndToEnd, AServerOnTwoProcessorsRunsTwoConnectionContextsAndServes) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "the machine lets this test use fewer than three processors";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++kept;
    }
  }
  // The server inherits the mask of the thread that starts it; this thread gets its own back.
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  prepare(admit_unregistered_users);
  serve();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  ASSERT_FALSE(HasFatalFailure());

  const auto client = log_in("twocores");
  ASSERT_NE(client, nullptr);
  const auto named = threads_by_name(server->pid());
  EXPECT_EQ(named.contains("korvane-io-c") ? named.at("korvane-io-c") : 0, 2);
  EXPECT_EQ(named.contains("korvane-io") ? named.at("korvane-io") : 0, 2);
}

}  // namespace
}  // namespace korvane::test_helpers
