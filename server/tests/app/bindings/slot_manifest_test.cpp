// Which slots of the service a fresh start fills with the production bindings: a subsystem
// that lands flips its rows here, so wiring that was forgotten fails this test.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/db/schema/open_main_database.hpp"
#include "app/bindings/bindings.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "app/runtime/ordered_shutdown.hpp"
#include "app/runtime/runtime_start.hpp"

namespace korvane::main {
namespace {

TEST(ProductionBindings, AFreshStartFillsTheSlotsOfTheLandedSubsystems) {
  ::umask(077);
  const auto dir = std::filesystem::temp_directory_path() / ("korvane-manifest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto database = db::schema::open_main_database(dir / "main.sqlite");
  ASSERT_TRUE(database) << database.error().message();

  runtime_bootstrap::RuntimeStartInputs inputs(*database);
  inputs.temp_base = dir;
  inputs.logs_dir = dir / "logs";
  inputs.write_line = [](std::string_view) {};
  inputs.host_name = [] { return std::expected<std::string, runtime_bootstrap::startup_steps::HostNameUnavailable>("manifest.example"); };
  inputs.processor_count = 4;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  auto started = rt::block_on(
      runtime, runtime_bootstrap::start_server_runtime(std::move(inputs), production_service_bindings().runtime));
  ASSERT_TRUE(started) << started.error().message();

  const std::vector<std::pair<std::string_view, bool>> expected{
      {"context.settings", true},
      {"context.admission", true},
      {"context.session_registry", true},
      {"context.login_auth", true},
      {"context.delivery", false},
      {"context.console_session", true},
      {"context.operation_store", true},
      {"operation_store", true},
      {"second_context", false},
      {"channel_log", true},
      {"channel_list", true},
      {"link_state", true},
      {"links_shutdown", true},
      {"auxiliary_slot", true},
      {"auxiliary_stop", true},
      {"share_runtime", true},
      {"session_registry", true},
      {"link_notice", false},
      {"linked_servers", true},
      {"listener_registry", true},
      {"client_listeners", true},
      {"client_tls", true},
      {"connections_shutdown", true},
      {"guild", true},
      {"share_temp_root", true},
      {"runtime_settings", true},
      {"live_settings", true},
      {"link_pushers", true},
      {"handles", true},
      {"handles.operator_notices", true},
      {"handles.link_query", false},
      {"context.remote_users", true},
      {"context.canned", true},
      {"context.database", true},
      {"context.registered_login", true},
      {"context.settings_sender", true},
      {"context.listener_context", true},
      {"context.linked_share_query", true},
      {"available_update", true},
      {"settings_control", true},
      {"execution", true},
  };
  EXPECT_EQ(runtime_bootstrap::service_slot_manifest(*started), expected);

  const lib::ServiceBindings bindings = production_service_bindings();
  const std::vector<std::pair<std::string_view, bool>> process_slots{
      {"bind_admin_listener", static_cast<bool>(bindings.bind_admin_listener)},
      {"new_admin_access_runtime", static_cast<bool>(bindings.new_admin_access_runtime)},
      {"build_admin_router", static_cast<bool>(bindings.build_admin_router)},
      {"run_admin_server", static_cast<bool>(bindings.run_admin_server)},
      {"start_metric_worker", static_cast<bool>(bindings.start_metric_worker)},
      {"start_process_metrics", static_cast<bool>(bindings.start_process_metrics)},
      {"start_realtime", static_cast<bool>(bindings.start_realtime)},
      {"run_upnp_supervisor", static_cast<bool>(bindings.run_upnp_supervisor)},
      {"shutdown_session_registry", static_cast<bool>(bindings.runtime.shutdown.shutdown_session_registry)},
      {"run_ban_expiry", static_cast<bool>(bindings.runtime.start.run_ban_expiry)},
      {"run_announcement_delivery", static_cast<bool>(bindings.runtime.start.run_announcement_delivery)},
      {"run_password_reissue_expiry", static_cast<bool>(bindings.runtime.start.run_password_reissue_expiry)},
      {"run_forced_entry_confinement", static_cast<bool>(bindings.runtime.start.run_forced_entry_confinement)},
      {"run_minimum_share_sweep", static_cast<bool>(bindings.runtime.start.run_minimum_share_sweep)},
      {"run_access_rule_refresh", static_cast<bool>(bindings.runtime.start.run_access_rule_refresh)},
      {"run_statistics_push", static_cast<bool>(bindings.runtime.start.run_statistics_push)},
      {"run_update_check", static_cast<bool>(bindings.runtime.start.run_update_check)},
  };
  const std::vector<std::pair<std::string_view, bool>> expected_process_slots{
      {"bind_admin_listener", true}, {"new_admin_access_runtime", true}, {"build_admin_router", true},
      {"run_admin_server", true},    {"start_metric_worker", true},      {"start_process_metrics", true},
      {"start_realtime", true},
      {"run_upnp_supervisor", true},
      {"shutdown_session_registry", true}, {"run_ban_expiry", true},
      {"run_announcement_delivery", true}, {"run_password_reissue_expiry", true},
      {"run_forced_entry_confinement", true}, {"run_minimum_share_sweep", true},
      {"run_access_rule_refresh", true}, {"run_statistics_push", true}, {"run_update_check", true},
  };
  EXPECT_EQ(process_slots, expected_process_slots);

  // The ordered shutdown with the production steps saves the totals and releases the temp root.
  runtime_bootstrap::ShutdownOptions options{bindings.runtime.shutdown, runtime_bootstrap::kConfiguredLinksDeadline,
                                             [](std::string_view) {}};
  const auto outcome = rt::block_on(runtime, runtime_bootstrap::shutdown_server_runtime(*started, options));
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_FALSE(started->share_temp_root->with([](auto& root) { return root.has_value(); }).value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvane::main
