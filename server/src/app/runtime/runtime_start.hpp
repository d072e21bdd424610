#pragma once
// The start of the client-facing service, in its fixed order of steps (numbered 1 to 45): the
// settings, the client I/O limits and the session admission, the share temp root with its stale
// cleanup thread, the operation log and the channel log, the session registry with its cleanup
// retry worker, the share runtime (the first wait), the live settings cells and the session
// runtime context with its installers, the runtime-settings channel, the lifecycle queues and
// their pushers, the periodic tasks, the auxiliary listener supervisor, and last the
// service-level handles. The install hooks of the subsystems wired in later run after their
// steps; a step whose subsystem is absent takes the path the service follows without it (an
// absent share runtime: the two share lines, and logins go on without shares). Only the steps
// up to 28 can end the start; what they made is dropped, and the threads it started end with
// the queues they wait on.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "settings/store/operator_notice_settings.hpp"
#include "rt/awaitable.hpp"
#include "app/runtime/runtime_bindings.hpp"
#include "state/context/runtime_error.hpp"
#include "app/runtime/service_record.hpp"
#include "app/runtime/startup_steps/host_name_source.hpp"

namespace korvane::link_services {
class GuildLinkBridge;
}  // namespace korvane::link_services

namespace korvane::runtime_bootstrap {

using startup_steps::HostNameSource;

struct RuntimeStartInputs {
  explicit RuntimeStartInputs(db::MainDatabase main_database) : database(std::move(main_database)) {}

  db::MainDatabase database;
  std::filesystem::path temp_base;              // "/var/tmp" in production
  HostNameSource host_name;                     // asked only when no settings are stored yet
  std::optional<std::filesystem::path> logs_dir;  // the data root's "logs"; none: no logs
  std::uint64_t processor_count = 1;
  std::uint64_t total_memory_bytes = 0;         // read from the system by the serve sequence
  std::function<void(std::string_view line)> write_line;  // the diagnostic lines; standard error when empty
  // Where sessions hand their session-end lines (time, text); none: they write none.
  std::function<void(std::uint64_t, std::string)> diagnostic_log;
};

// The start in progress, as the install hooks see it.
struct RuntimeStartState {
  RuntimeStartState(RuntimeStartInputs start_inputs, open_nap_settings::LoadedOpenNapSettings loaded)
      : inputs(std::move(start_inputs)),
        settings(std::move(loaded)),
        service(SessionRuntimeContext{}) {}

  RuntimeStartInputs inputs;
  open_nap_settings::LoadedOpenNapSettings settings;
  OpenNapService service;

  // Kept between the steps that make and use them.
  std::optional<share_temp::ShareTempHoldError> share_temp_error;  // step 6
  std::shared_ptr<rt::Mutex<open_nap_settings::ShareLimits>> share_limits;  // step 12's cell, for the share writer
  std::shared_ptr<const server_link_persistence::ServerLinkSettings> link_settings;  // step 20
  std::shared_ptr<session_registry::UserEgressHandle> egress;                       // step 12, by its hook
  std::shared_ptr<open_nap_listener::ListenerSharedContext> listener_context;       // step 23, by its hook
  std::shared_ptr<server_link::LinkRuntime> link_runtime;                           // step 30, by its hook
  // The link services as the guild reaches them (step 30, by the link services' hook); expired
  // without a link runtime.
  std::weak_ptr<link_services::GuildLinkBridge> guild_link_bridge;
  std::shared_ptr<access_control::AccessRuleDatabase> access_rules;                 // by its hook
  std::shared_ptr<const policy_lists::PasswordDenyList> password_denylist;          // step 16
  std::shared_ptr<policy_lists::UserIdBlacklist> user_id_blacklist;                 // step 16
  // The operators' notice switches as loaded before step 20; copies share the running switch, so
  // what is built from this copy follows the logging settings' saves.
  std::optional<open_nap_settings::OperatorNoticeSettings> operator_notices;
  std::optional<LinkPushReceiver> points_receiver;                                  // steps 23 to 33
  std::optional<LinkPushReceiver> consent_receiver;
  std::optional<LinkPushReceiver> registered_account_receiver;
  std::optional<LinkPushReceiver> share_count_receiver;  // step 18's queue, drained from step 33
  // Step 18 hands it to the share writer's display, the guild's step fills it: a user's new share
  // count is then announced to the guild peers.
  std::shared_ptr<std::atomic<std::shared_ptr<::korvane::operator_notices::GuildPresenceAnnouncer>>> share_count_announcer =
      std::make_shared<std::atomic<std::shared_ptr<::korvane::operator_notices::GuildPresenceAnnouncer>>>();
};

// One diagnostic line of the start: to the inputs' writer, else to standard error.
void write_start_line(const RuntimeStartState& state, std::string_view line);

rt::Awaitable<std::expected<OpenNapService, OpenNapRuntimeError>> start_server_runtime(RuntimeStartInputs inputs,
                                                                                       RuntimeBindings bindings);

}  // namespace korvane::runtime_bootstrap
