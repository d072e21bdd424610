#include "app/runtime/runtime_start.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/texts/channel_log_lines.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "fake_handle.hpp"
#include "app/runtime/startup_steps/registered_login_runtime.hpp"
#include "rt/runtime/thread_name.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "app/runtime/channel_list_step.hpp"
#include "app/runtime/ordered_shutdown.hpp"
#include "app/runtime/share_runtime_step.hpp"
#include "shares/filename_blocklist/filename_blocklist.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::runtime_bootstrap {
namespace {

class RuntimeStartTest : public ::testing::Test {
 protected:
  RuntimeStartTest() {
    ::umask(077);
    std::filesystem::create_directories(dir_);
    database_.emplace(*db::schema::open_main_database(dir_ / "main.sqlite"));
  }
  ~RuntimeStartTest() override {
    // The detached temp-cleanup thread may be removing stale directories under dir_ at the same
    // moment; an entry vanishing mid-walk fails one pass, so try again, for up to ten seconds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
    while (error && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      error.clear();
      std::filesystem::remove_all(dir_, error);
    }
  }

  std::expected<OpenNapService, OpenNapRuntimeError> start(std::optional<std::string> host,
                                                           RuntimeBindings bindings = {},
                                                           std::optional<std::filesystem::path> logs = std::nullopt) {
    RuntimeStartInputs inputs(*database_);
    inputs.temp_base = temp_base_;
    inputs.logs_dir = std::move(logs);
    inputs.write_line = [lines = lines_](std::string_view line) { lines->emplace_back(line); };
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
  std::filesystem::path temp_base_ = dir_;
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 2}};
  std::optional<db::MainDatabase> database_;
  int host_asked_ = 0;
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

rt::Awaitable<void> ended() { co_return; }

// A task body that records its name when the start calls for it (in start order) and ends.
template <class... Args>
std::function<rt::Awaitable<void>(Args...)> recorded(std::shared_ptr<std::vector<std::string>> order,
                                                     std::string name) {
  return [order, name](Args...) -> rt::Awaitable<void> {
    order->push_back(name);
    return ended();
  };
}

TEST_F(RuntimeStartTest, WithoutAShareRuntimeLoginsGoOnWithoutSharesAndTheTempRootIsHeld) {
  auto started = start("shares.example");
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(*lines_, (std::vector<std::string>{
                         "KORVANE_SHARE_RUNTIME_DEGRADED error_id=share-feature-unavailable",
                         "KORVANE_SHARE_STORAGE_FAILED error_id=share-feature-unavailable logins=without-shares",
                     }));
  ASSERT_NE(started->share_temp_root, nullptr);
  const auto directory = started->share_temp_root->with([](auto& root) { return root->directory_path(); });
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->parent_path(), dir_ / "korvane-server");
}

TEST_F(RuntimeStartTest, TheShareRuntimeStartsBeforeTheListenersAndStopsInItsPlace) {
  RuntimeBindings bindings;
  bind_share_runtime(bindings);
  auto started = start("shares.example", bindings);
  ASSERT_TRUE(started) << started.error().message();
  for (const auto& line : *lines_) EXPECT_EQ(line.find("KORVANE_SHARE"), std::string::npos) << line;
  ASSERT_NE(started->share_runtime, nullptr);
  EXPECT_EQ(started->context.share_runtime, started->share_runtime);
  ASSERT_NE(started->context.filename_blocklist, nullptr);
  EXPECT_TRUE(started->context.filename_blocklist->enabled());
  const auto database = started->share_runtime->repository().path();
  EXPECT_TRUE(std::filesystem::exists(database));

  session_registry::SessionHandle handle;
  handle.id.bytes[0] = 9;
  handle.generation = 1;
  auto session = started->share_runtime->open_session("owner", handle, std::chrono::seconds(10));
  ASSERT_TRUE(session);
  auto totals = rt::block_on(runtime_, shares::read_share_totals(*session));
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->files, 0u);

  ShutdownOptions options;
  options.bindings = bindings.shutdown;
  options.write_line = [lines = lines_](std::string_view line) { lines->emplace_back(line); };
  const auto outcome = rt::block_on(runtime_, shutdown_server_runtime(*started, options));
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_TRUE(started->share_runtime->writer().queue->is_closed());
  EXPECT_FALSE(std::filesystem::exists(database.parent_path()));  // the process directory is released
  EXPECT_TRUE(started->share_runtime->writer().is_closing());
}

TEST_F(RuntimeStartTest, AShareDatabaseThatCannotBeOpenedLeavesLoginsWithoutShares) {
  RuntimeBindings bindings;
  bind_share_runtime(bindings);
  // Something already sits where the share database goes.
  bindings.install_hooks.emplace(17, [](std::shared_ptr<RuntimeStartState> state)
                                         -> rt::Awaitable<std::expected<void, OpenNapRuntimeError>> {
    auto path = state->service.share_temp_root->with([](auto& root) { return root->database_path(); });
    std::filesystem::create_directories(*path);
    co_return std::expected<void, OpenNapRuntimeError>{};
  });
  auto started = start("broken.example", bindings);
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_GE(lines_->size(), 2u);
  EXPECT_TRUE((*lines_)[0].starts_with("KORVANE_SHARE_RUNTIME_DEGRADED error_id=share-storage-")) << (*lines_)[0];
  EXPECT_TRUE((*lines_)[1].ends_with(" logins=without-shares")) << (*lines_)[1];
  EXPECT_EQ(started->share_runtime, nullptr);
  EXPECT_EQ(started->context.share_runtime, nullptr);
  ASSERT_NE(started->share_temp_root, nullptr);  // the root stays with the service for the shutdown
  EXPECT_TRUE(started->share_temp_root->with([](auto& root) { return root.has_value(); }).value());
  EXPECT_NE(started->context.filename_blocklist, nullptr);
}

TEST_F(RuntimeStartTest, AnUnwritableTempBaseReportsTheShareTempFailureAndStillStarts) {
  temp_base_ = dir_ / "not-a-directory";
  { std::ofstream(temp_base_) << "x"; }
  RuntimeBindings bindings;
  auto op_store = testing::fake_handle<operation_log::OperationStoreHandle>();
  auto recorded_events = std::make_shared<std::vector<std::string>>();
  bindings.install_hooks.emplace(8, [op_store](std::shared_ptr<RuntimeStartState> state)
                                        -> rt::Awaitable<std::expected<void, OpenNapRuntimeError>> {
    state->service.operation_store = op_store;
    co_return std::expected<void, OpenNapRuntimeError>{};
  });
  bindings.start.record_operation_event = [recorded_events](auto, std::string_view event, std::string_view id) {
    recorded_events->push_back(std::string(event) + " " + std::string(id));
    return false;
  };
  auto started = start("temp.example", bindings);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(*lines_, (std::vector<std::string>{
                         "KORVANE_SHARE_RUNTIME_DEGRADED error_id=share-temp-io",
                         "KORVANE_SHARE_STORAGE_FAILED error_id=share-temp-io logins=without-shares",
                         "KORVANE_OPERATION_LOG_DEGRADED event=system.share_storage_failed",
                     }));
  EXPECT_EQ(*recorded_events, std::vector<std::string>{"system.share_storage_failed share-temp-io"});
  EXPECT_EQ(started->share_temp_root, nullptr);
}

TEST_F(RuntimeStartTest, AMissingLinkSettingsRowFallsBackToTheDefaults) {
  {
    auto connection = database_->writer();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(db::execute_batch(connection->connection(), "DELETE FROM server_link_settings"));
  }
  auto started = start("links.example");
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_NE(std::find(lines_->begin(), lines_->end(),
                      "KORVANE_SERVER_LINKS_DEGRADED error_id=link-runtime-settings-unavailable"),
            lines_->end());
  EXPECT_EQ(started->context.server_link_settings->meta_ports, std::vector<std::uint16_t>{8875});
}

TEST_F(RuntimeStartTest, TheContextCarriesTheStoredSettings) {
  auto started = start("context.example");
  ASSERT_TRUE(started) << started.error().message();
  const SessionRuntimeContext& context = started->context;
  EXPECT_EQ(*context.server_name, "context.example");
  EXPECT_EQ(*context.display_name, "context.example");  // no display name stored
  EXPECT_EQ(context.frame_limit, context.settings->max_payload);
  ASSERT_TRUE(context.admission);
  EXPECT_EQ(context.admission->permits, started->context.admission->permits);
  EXPECT_EQ(context.second_console_username, context.cells.console_username);
  EXPECT_EQ(context.login_message.level_names, context.cells.level_names);
  EXPECT_TRUE(context.database.has_value());
  EXPECT_NE(context.settings_sender, nullptr);
  EXPECT_EQ(started->runtime_settings->current().server_name, "context.example");
  ASSERT_TRUE(started->handles);
  EXPECT_TRUE(started->handles->operator_notices->wallop_server_bans());
}

class ReadyStream final : public runtime_bootstrap::startup_steps::OperationLogStreamChecks {
 public:
  explicit ReadyStream(std::uint8_t state) : state_(state) {}
  bool lock_usable() const override { return true; }
  bool second_check() const override { return true; }
  std::uint8_t state() const override { return state_; }

 private:
  std::uint8_t state_;
};

TEST_F(RuntimeStartTest, HookedComponentsReachTheContextAndRegisteredLoginsNeedAReadyOperationLog) {
  auto listener_context = testing::fake_handle<open_nap_listener::ListenerSharedContext>();
  auto stream_state = std::make_shared<std::uint8_t>(255);
  RuntimeBindings bindings;
  bindings.install_hooks.emplace(8, [](std::shared_ptr<RuntimeStartState> state)
                                        -> rt::Awaitable<std::expected<void, OpenNapRuntimeError>> {
    state->service.operation_store = testing::fake_handle<operation_log::OperationStoreHandle>();
    co_return std::expected<void, OpenNapRuntimeError>{};
  });
  bindings.install_hooks.emplace(23, [listener_context](std::shared_ptr<RuntimeStartState> state)
                                         -> rt::Awaitable<std::expected<void, OpenNapRuntimeError>> {
    state->listener_context = listener_context;
    co_return std::expected<void, OpenNapRuntimeError>{};
  });
  bindings.start.operation_log_stream = [stream_state](auto) { return std::make_shared<ReadyStream>(*stream_state); };

  auto ready = start("ready.example", bindings, dir_ / "logs");
  ASSERT_TRUE(ready) << ready.error().message();
  EXPECT_EQ(ready->context.listener_context, listener_context);
  EXPECT_EQ(ready->context.operation_store, ready->operation_store);
  ASSERT_NE(ready->context.registered_login, nullptr);
  EXPECT_EQ(ready->context.registered_login->max_payload, ready->context.settings->max_payload);

  *stream_state = 1;  // a failed check is dropped without a line
  lines_->clear();
  auto failed = start("ready.example", bindings, dir_ / "logs");
  ASSERT_TRUE(failed) << failed.error().message();
  EXPECT_EQ(failed->context.registered_login, nullptr);
  EXPECT_EQ(lines_->size(), 2u);  // the two share lines only

  *stream_state = 255;  // no logs directory: no readiness check at all
  auto no_logs = start("ready.example", bindings);
  ASSERT_TRUE(no_logs) << no_logs.error().message();
  EXPECT_EQ(no_logs->context.registered_login, nullptr);
}

// Whether a live thread has this full name; a thread names itself once it runs, so give it a
// moment (generous: on a loaded machine a new thread can wait seconds for its first slice).
bool eventually_named(std::string_view name) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    const auto names = rt::live_thread_names();
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(RuntimeStartTest, ThreadsStartAtTheirStepsAndTheChannelLogOnlyWithALogsDirectory) {
  auto without_logs = start("threads.example");
  ASSERT_TRUE(without_logs) << without_logs.error().message();
  EXPECT_FALSE(without_logs->channel_log.sender.has_value());
  EXPECT_TRUE(eventually_named("korvane-cleanup-retry"));

  auto with_logs = start("threads.example", {}, dir_ / "logs");
  ASSERT_TRUE(with_logs) << with_logs.error().message();
  EXPECT_TRUE(with_logs->channel_log.sender.has_value());
  EXPECT_TRUE(eventually_named("korvane-channel-log"));
}

// The channel step builds the registry with the writer's sink and switch: a logged event of a
// hostile channel name lands in a file of its own inside the logs directory.
TEST_F(RuntimeStartTest, TheChannelRegistryLogsThroughTheChannelLogWriter) {
  RuntimeBindings bindings;
  bindings.install_hooks.emplace(kChannelListStep, start_channel_list_step);
  bindings.start.channel_log_line_writer = channel_membership::write_channel_log_line;
  const auto logs = dir_ / "logs";
  std::filesystem::create_directories(logs);
  auto started = start("channels.example", bindings, logs);
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_NE(started->channel_list, nullptr);
  const channel_membership::ChannelRegistry& registry = started->channel_list->registry;
  EXPECT_EQ(registry.channel_log_enabled, started->channel_log.enabled);

  started->channel_log.enabled->store(true);
  channel_membership::log_channel_event_now(registry, "../x", "bob", channel_membership::ChannelLogEventKind::Joined);
  auto flush = [sender = started->channel_log.sender] {
    return channel_log::flush_channel_log(sender, std::chrono::seconds(5));
  };
  ASSERT_TRUE(rt::block_on(runtime_, rt::run_blocking(std::move(flush))));
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) files.push_back(entry.path().filename());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("_x-")) << files[0];

  // Without the step the service has no channel registry.
  auto without = start("channels.example");
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_EQ(without->channel_list, nullptr);
}

TEST_F(RuntimeStartTest, PeriodicTasksStartInTheirOrderAndTheOptionalOnesOnlyWithWhatTheyNeed) {
  auto order = std::make_shared<std::vector<std::string>>();
  RuntimeBindings bindings;
  StartBindings& b = bindings.start;
  b.run_statistics_push = recorded<SessionRuntimeContext, LiveSettingsReceiver, rt::watch::Receiver<bool>>(order, "stats");
  b.run_minimum_share_sweep = recorded<SessionRuntimeContext>(order, "sweep");
  b.run_announcement_delivery = recorded<SessionRuntimeContext>(order, "announcement");
  b.run_password_reissue_expiry = recorded<db::MainDatabase>(order, "reissue");
  b.run_ban_expiry = recorded<SessionRuntimeContext, SessionAdmission>(order, "ban");
  b.run_forced_entry_confinement = recorded<SessionRuntimeContext>(order, "confinement");
  b.run_access_rule_refresh = recorded<std::shared_ptr<access_control::AccessRuleDatabase>>(order, "access");
  b.run_guild_identity_follower =
      recorded<std::weak_ptr<guild::GuildRuntimeHandle>, LiveSettingsReceiver>(order, "guild");
  b.run_auxiliary_listeners = recorded<SessionRuntimeContext, SessionAdmission, std::shared_ptr<server_link::LinkRuntime>,
                                       rt::watch::Receiver<bool>>(order, "auxiliary");
  b.run_user_lifecycle_pusher = recorded<startup_steps::UserLifecycleReceiver, std::weak_ptr<server_link::LinkRuntime>,
                                         std::shared_ptr<session_registry::SessionRegistry>,
                                         std::shared_ptr<operation_log::OperationStoreHandle>,
                                         std::shared_ptr<startup_steps::ChannelPartRecheck>>(order, "lifecycle");
  b.run_points_pusher =
      recorded<LinkPushReceiver, std::weak_ptr<server_link::LinkRuntime>,
               std::shared_ptr<remote_user_directory::RemoteUserDirectory>>(order, "points");

  auto plain = start("tasks.example", bindings);
  ASSERT_TRUE(plain) << plain.error().message();
  // No access rules, no guild and no link runtime: no refresh, no follower, no points pusher.
  EXPECT_EQ(*order, (std::vector<std::string>{"lifecycle", "announcement", "reissue", "ban", "confinement", "sweep",
                                              "stats", "auxiliary"}));
  EXPECT_TRUE(plain->auxiliary_stop.has_value());
  EXPECT_TRUE(plain->link_pushers->points.is_closed());
  EXPECT_TRUE(plain->link_pushers->consent.is_closed());

  order->clear();
  bindings.install_hooks.emplace(30, [](std::shared_ptr<RuntimeStartState> state)
                                         -> rt::Awaitable<std::expected<void, OpenNapRuntimeError>> {
    state->link_runtime = testing::fake_handle<server_link::LinkRuntime>();
    state->access_rules = testing::fake_handle<access_control::AccessRuleDatabase>();
    state->service.guild = testing::fake_handle<guild::GuildRuntimeHandle>();
    co_return std::expected<void, OpenNapRuntimeError>{};
  });
  auto linked = start("tasks.example", bindings);
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(*order, (std::vector<std::string>{"lifecycle", "points", "announcement", "reissue", "ban", "confinement",
                                              "sweep", "access", "guild", "stats", "auxiliary"}));
  EXPECT_TRUE(linked->link_pushers->consent.is_closed());  // no consent pusher bound
}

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
