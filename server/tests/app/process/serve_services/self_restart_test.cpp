// Self restart: delegation to the supervisor, the restart in place, and the exit that follows.

#include "app/process/serve_services/self_restart.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/process/commands/serve_arguments.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "data_roots/scratch_dir.hpp"

namespace korvane::lib {
namespace {

using test_helpers::ScratchDir;
using test_helpers::Umask077;

struct RecordingStarter {
  std::vector<std::vector<std::string>> started;
  std::optional<std::error_code> failure;
  RestartStarter starter() {
    return [this](std::span<const std::string> argv) -> std::expected<void, std::error_code> {
      started.emplace_back(argv.begin(), argv.end());
      if (failure) return std::unexpected(*failure);
      return {};
    };
  }
};

std::string captured_stderr_of(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

TEST(DelegateSelfRestart, WithARestartExitCodeTheSupervisorRestartsAndNothingStarts) {
  RecordingStarter recorder;
  const SelfRestartPlan plan{75, [] { return std::optional<std::filesystem::path>("/usr/bin/korvane-server"); }, {"serve"},
                             recorder.starter()};
  std::expected<std::uint8_t, SelfRestartError> code;
  EXPECT_EQ(captured_stderr_of([&] { code = delegate_self_restart(plan); }),
            "KORVANE_SELF_RESTART_DELEGATED exit_code=75\n");
  EXPECT_EQ(code, 75);
  EXPECT_TRUE(recorder.started.empty());
}

TEST(DelegateSelfRestart, InPlaceStartsTheSameProgramWithTheSameArguments) {
  RecordingStarter recorder;
  const SelfRestartPlan plan{std::nullopt,
                             [] { return std::optional<std::filesystem::path>("/opt/korvane/korvane-server"); },
                             {"serve", "--data-root", "/srv/nap\xff", "--shutdown-path", "/stop"},
                             recorder.starter()};
  EXPECT_EQ(captured_stderr_of([&] { EXPECT_EQ(delegate_self_restart(plan), 0); }), "");
  EXPECT_EQ(recorder.started, (std::vector<std::vector<std::string>>{
                                  {"/opt/korvane/korvane-server", "serve", "--data-root", "/srv/nap\xff",
                                   "--shutdown-path", "/stop"}}));
}

TEST(DelegateSelfRestart, FailuresLeaveTheServerAsItWas) {
  RecordingStarter recorder;
  SelfRestartPlan plan{std::nullopt, [] { return std::optional<std::filesystem::path>(); }, {}, recorder.starter()};
  auto unknown = delegate_self_restart(plan);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "current executable path is unavailable");
  EXPECT_TRUE(recorder.started.empty());

  plan.current_executable = [] { return std::optional<std::filesystem::path>("/gone/korvane-server"); };
  recorder.failure = std::error_code(ENOENT, std::system_category());
  auto spawn = delegate_self_restart(plan);
  ASSERT_FALSE(spawn.has_value());
  EXPECT_EQ(spawn.error().message(), "failed to spawn new process: No such file or directory (os error 2)");
}

TEST(DelegateSelfRestart, TheProcessPlanUsesTheRunningProgram) {
  const SelfRestartPlan plan = process_self_restart_plan();
  EXPECT_EQ(plan.restart_exit_code, restart_exit_code());
  const auto program = current_executable_path();
  ASSERT_TRUE(program.has_value());
  EXPECT_TRUE(std::filesystem::equivalent(*program, "/proc/self/exe"));
}

TEST(StartSelfRestart, EndsTheProcessWithTheRestartExitCodeAboutHalfASecondLater) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Umask077 mask;
  ScratchDir scratch;
  auto database = db::schema::open_main_database(scratch / "main.sqlite");
  ASSERT_TRUE(database.has_value());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        if (!set_restart_exit_code(75)) std::_Exit(3);
        const auto started = std::chrono::steady_clock::now();
        if (!start_self_restart(*database)) std::_Exit(4);
        // The caller returned at once; the server would go on serving here until the exit.
        if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(400)) std::_Exit(5);
        while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(75), "KORVANE_SELF_RESTART_DELEGATED exit_code=75");
  EXPECT_GE(std::chrono::steady_clock::now() - before, kRestartExitDelay);
}

}  // namespace
}  // namespace korvane::lib
