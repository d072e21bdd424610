#include "runtime_bootstrap/runtime_start.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/schema/open_main_database.hpp"
#include "fake_handle.hpp"
#include "rt/blocking.hpp"
#include "rt/runtime.hpp"

namespace korvane::runtime_bootstrap {
namespace {

class RuntimeStartTest : public ::testing::Test {
 protected:
  RuntimeStartTest() {
    ::umask(077);
    std::filesystem::create_directories(dir_);
    database_.emplace(*db::schema::open_main_database(dir_ / "main.sqlite"));
  }
  ~RuntimeStartTest() override { std::filesystem::remove_all(dir_); }

  std::expected<OpenNapService, OpenNapRuntimeError> start(std::optional<std::string> host,
                                                           RuntimeBindings bindings = {}) {
    RuntimeStartInputs inputs(*database_);
    inputs.temp_base = dir_;
    inputs.host_name = [this, host]() -> std::expected<std::string, startup_steps::HostNameUnavailable> {
      ++host_asked_;
      if (!host) return std::unexpected(startup_steps::HostNameUnavailable{});
      return *host;
    };
    inputs.processor_count = 2;
    return rt::block_on(runtime_, start_server_runtime(std::move(inputs), std::move(bindings)));
  }

  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("korvane-start-" + std::to_string(::getpid()));
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 2}};
  std::optional<db::MainDatabase> database_;
  int host_asked_ = 0;
};

TEST_F(RuntimeStartTest, AFreshDatabaseWithoutAUsableHostNameCannotStart) {
  auto started = start(std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "OS hostname is unavailable");
}

TEST_F(RuntimeStartTest, TheFirstStartStoresTheSettingsAndLaterStartsDoNotAskForTheHostName) {
  auto first = start("first.example");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(host_asked_, 1);
  ASSERT_NE(first->context.settings, nullptr);
  EXPECT_EQ(first->context.admission->count->maximum, first->context.settings->max_sessions);
  EXPECT_EQ(first->login_timeout, first->context.settings->login_timeout);

  auto again = start(std::nullopt);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(host_asked_, 1);
}

TEST_F(RuntimeStartTest, InstallHooksRunInStepOrderAndTheirErrorEndsTheStart) {
  auto order = std::make_shared<std::vector<int>>();
  RuntimeBindings bindings;
  bindings.install_hooks.emplace(30, [order](std::shared_ptr<RuntimeStartState> state)
                                         -> rt::Awaitable<std::expected<void, OpenNapRuntimeError>> {
    order->push_back(30);
    state->service.session_registry = testing::fake_handle<session_registry::SessionRegistry>();
    co_return std::expected<void, OpenNapRuntimeError>{};
  });
  bindings.install_hooks.emplace(12, [order](std::shared_ptr<RuntimeStartState>)
                                         -> rt::Awaitable<std::expected<void, OpenNapRuntimeError>> {
    order->push_back(12);
    co_return std::expected<void, OpenNapRuntimeError>{};
  });
  auto started = start("hooks.example", bindings);
  ASSERT_TRUE(started);
  EXPECT_EQ(*order, (std::vector<int>{12, 30}));
  EXPECT_NE(started->session_registry, nullptr);

  bindings.install_hooks.emplace(13, [](std::shared_ptr<RuntimeStartState>)
                                         -> rt::Awaitable<std::expected<void, OpenNapRuntimeError>> {
    co_return std::unexpected(OpenNapRuntimeError{OpenNapRuntimeErrorKind::InvalidConfiguration, {}});
  });
  order->clear();
  auto refused = start("hooks.example", bindings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "OpenNap runtime configuration is invalid");
  EXPECT_EQ(*order, (std::vector<int>{12}));
}

TEST(OpenNapRuntimeError, TextsOfEveryKind) {
  const std::pair<OpenNapRuntimeError, std::string_view> cases[] = {
      {{OpenNapRuntimeErrorKind::HostnameUnavailable, {}}, "OS hostname is unavailable"},
      {{OpenNapRuntimeErrorKind::FrameCapacityOverflow, {}}, "OpenNap frame capacity overflow"},
      {{OpenNapRuntimeErrorKind::PersistentSettings, "database is locked"},
       "OpenNap persistent settings failed: database is locked"},
      {{OpenNapRuntimeErrorKind::InvalidConfiguration, {}}, "OpenNap runtime configuration is invalid"},
      {{OpenNapRuntimeErrorKind::ObservabilityStartup, "disk full"}, "OpenNap observability startup failed: disk full"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace korvane::runtime_bootstrap
