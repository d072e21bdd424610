// Host reboot: who may ask, the command and its failures, and the trigger step.

#include "app/process/serve_services/host_reboot.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "base/security/password_hash.hpp"

namespace korvane::lib {
namespace {

using open_nap_settings::UserLevel;

// Starts nothing: records the argument vectors and answers a fixed outcome.
struct FakeRunner {
  std::vector<std::vector<std::string>> ran;
  std::expected<int, std::error_code> outcome = 0;
  ProgramRunner runner() {
    return [this](std::span<const std::string> argv) {
      ran.emplace_back(argv.begin(), argv.end());
      return outcome;
    };
  }
};

int exited_with(int code) { return code << 8; }

TEST(DecideHostReboot, TheFeatureAndTheLevelComeBeforeThePassword) {
  auto hash = security::hash_password("reboot-secret");
  ASSERT_TRUE(hash.has_value());
  const HostRebootPolicy on{true, *hash};
  const HostRebootPolicy off{false, *hash};
  struct Case {
    const char* what;
    HostRebootPolicy policy;
    UserLevel level;
    std::optional<std::string_view> password;
    HostRebootDecision decision;
  };
  const std::vector<Case> cases{
      {"feature off, Elite, right password", off, UserLevel::elite, "reboot-secret", HostRebootDecision::PermissionDenied},
      {"feature off, Console, right password", off, UserLevel::console, "reboot-secret",
       HostRebootDecision::PermissionDenied},
      {"Admin, right password", on, UserLevel::admin, "reboot-secret", HostRebootDecision::PermissionDenied},
      {"Elite, wrong password", on, UserLevel::elite, "guess", HostRebootDecision::Refused},
      {"Elite, no password", on, UserLevel::elite, std::nullopt, HostRebootDecision::Refused},
      {"Elite, no stored hash", HostRebootPolicy{true, std::nullopt}, UserLevel::elite, "reboot-secret",
       HostRebootDecision::Refused},
      {"Elite, right password", on, UserLevel::elite, "reboot-secret", HostRebootDecision::Allowed},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_host_reboot(c.policy, c.level, c.password), c.decision) << c.what;
}

TEST(RunRebootCommand, RunsTheFixedCommandByAbsolutePath) {
  FakeRunner fake;
  EXPECT_TRUE(run_reboot_command(RebootCommand{kDefaultRebootProgram, fake.runner()}).has_value());
  EXPECT_EQ(fake.ran, (std::vector<std::vector<std::string>>{{"/sbin/shutdown", "-r", "now"}}));

  FakeRunner relative;
  auto refused = run_reboot_command(RebootCommand{"shutdown", relative.runner()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "failed to spawn reboot command: Invalid argument (os error 22)");
  EXPECT_TRUE(relative.ran.empty());
}

TEST(RunRebootCommand, FailureTexts) {
  struct Case {
    std::expected<int, std::error_code> outcome;
    std::string message;
  };
  const std::vector<Case> cases{
      {std::unexpected(std::error_code(ENOENT, std::system_category())),
       "failed to spawn reboot command: No such file or directory (os error 2)"},
      {exited_with(1), "reboot command exited with exit status: 1"},
      {SIGTERM, "reboot command exited with signal: 15 (SIGTERM)"},
      {SIGSEGV | WCOREFLAG, "reboot command exited with signal: 11 (SIGSEGV) (core dumped)"},
  };
  for (const Case& c : cases) {
    FakeRunner fake;
    fake.outcome = c.outcome;
    auto ran = run_reboot_command(RebootCommand{kDefaultRebootProgram, fake.runner()});
    ASSERT_FALSE(ran.has_value()) << c.message;
    EXPECT_EQ(ran.error().message(), c.message);
  }
}

TEST(RunRebootCommand, TheRealRunnerWaitsForTheProgram) {
  EXPECT_TRUE(run_reboot_command(RebootCommand{"/bin/true", run_program_and_wait}).has_value());
  auto failed = run_reboot_command(RebootCommand{"/bin/false", run_program_and_wait});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "reboot command exited with exit status: 1");
}

TEST(TriggerHostReboot, AFailureIsReportedAndServingGoesOn) {
  FakeRunner fake;
  fake.outcome = exited_with(1);
  ::testing::internal::CaptureStderr();
  trigger_host_reboot(nullptr, RebootCommand{kDefaultRebootProgram, fake.runner()});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_FORCED_REBOOT_DEGRADED trigger-failed error=reboot command exited with exit status: 1\n");
  EXPECT_EQ(fake.ran.size(), 1u);
}

}  // namespace
}  // namespace korvane::lib
