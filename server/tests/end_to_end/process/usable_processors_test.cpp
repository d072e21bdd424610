// A server started on two processors (an affinity mask, as taskset or a cpuset gives it) runs two
// connection contexts and two main io threads, however many processors the machine has, and
// serves: each io thread beyond the processors would only wait its turn on the same two.

#include <sched.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "binary/processor_mask.hpp"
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
  const cpu_set_t all = usable_processors();
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "the machine lets this test use fewer than three processors";
  const cpu_set_t two = first_processors(all, 2);
  // The server inherits the mask of the thread that starts it; this thread gets its own back.
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  prepare(admit_unregistered_users);
  serve();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  ASSERT_FALSE(HasFatalFailure());

  const auto client = log_in("twocores");
  ASSERT_NE(client, nullptr);
  // A thread started from an io thread bears that thread's name until it names itself, so the
  // count is read until it holds, within a bound: a third io thread would never go.
  const auto count_of = [](const std::map<std::string, int>& named, const std::string& name) {
    return named.contains(name) ? named.at(name) : 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto named = threads_by_name(server->pid());
  while ((count_of(named, "korvane-io-c") != 2 || count_of(named, "korvane-io") != 2) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    named = threads_by_name(server->pid());
  }
  EXPECT_EQ(count_of(named, "korvane-io-c"), 2);
  EXPECT_EQ(count_of(named, "korvane-io"), 2);
}

}  // namespace
}  // namespace korvane::test_helpers
