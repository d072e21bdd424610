#include "runtime_bootstrap/runtime_start.hpp"

#include <utility>
#include <variant>

#include "accounts/account_input_rules.hpp"
#include "rt/blocking.hpp"
#include "runtime_bootstrap/session_context/context_construction.hpp"
#include "runtime_bootstrap/startup_steps/server_settings_load.hpp"

namespace korvane::runtime_bootstrap {
namespace {

// The start error of a failed settings load: the host name source refused, or the store failed.
OpenNapRuntimeError settings_failed(const startup_steps::ServerSettingsLoadError& error) {
  if (std::holds_alternative<startup_steps::HostNameUnavailable>(error)) {
    return OpenNapRuntimeError{OpenNapRuntimeErrorKind::HostnameUnavailable, {}};
  }
  const auto& store = std::get<open_nap_settings::OpenNapSettingsError>(error);
  const db::StoreError* database = store.database_error();
  return OpenNapRuntimeError{OpenNapRuntimeErrorKind::PersistentSettings,
                             database ? database->message() : std::string(store.message())};
}

}  // namespace

rt::Awaitable<std::expected<OpenNapService, OpenNapRuntimeError>> start_server_runtime(RuntimeStartInputs inputs,
                                                                                       RuntimeBindings bindings) {
  // Steps 1 to 3: the settings snapshot every later step reads.
  auto read = [database = inputs.database, host_name = inputs.host_name] {
    return startup_steps::load_server_settings(database, host_name);
  };
  auto loaded = co_await rt::run_blocking(std::move(read));
  if (!loaded) co_return std::unexpected(settings_failed(loaded.error()));
  auto state = std::make_shared<RuntimeStartState>(std::move(inputs), std::move(*loaded));
  const open_nap_settings::OpenNapSettings& snapshot = state->settings.settings;

  // Step 4: the user-name mode before any session exists, and the client I/O limits.
  accounts::set_extended_user_names(snapshot.allow_two_byte_username);
  auto limits = derive_client_io_limits(state->inputs.processor_count, snapshot, state->inputs.total_memory_bytes);
  if (!limits) co_return std::unexpected(limits.error());

  // Step 5: the session admission.
  auto admission = new_session_admission(snapshot.max_sessions);
  if (!admission) co_return std::unexpected(OpenNapRuntimeError{OpenNapRuntimeErrorKind::InvalidConfiguration, {}});

  OpenNapService& service = state->service;
  SessionRuntimeContextInputs context_inputs;
  context_inputs.server_name = snapshot.server_fqdn;
  context_inputs.frame_limit = snapshot.max_payload;
  auto context = new_session_runtime_context(std::move(context_inputs));
  if (!context) co_return std::unexpected(OpenNapRuntimeError{OpenNapRuntimeErrorKind::InvalidConfiguration, {}});
  service.context = std::move(*context);
  service.context.settings =
      std::make_shared<const open_nap_settings::OpenNapSettings>(open_nap_settings::clone_open_nap_settings(snapshot));
  service.context.io_limits = *limits;
  service.context.admission = std::move(*admission);
  service.login_timeout = limits->login_timeout;
  // Without a link runtime of its own the service runs on an empty one: no links, nothing to
  // stop but the flag.
  service.link_state = std::make_shared<rt::AsyncMutex<ServerLinkState>>();
  service.auxiliary_slot = std::make_shared<AuxiliaryListenerSlot>();
  service.listener_registry = std::make_shared<open_nap_listener::ListenerStatusTable>();

  // The wired subsystems' steps, in step order.
  for (auto& [step, hook] : bindings.install_hooks) {
    (void)step;
    auto installed = co_await hook(state);
    if (!installed) co_return std::unexpected(installed.error());
  }
  co_return std::move(state->service);
}

}  // namespace korvane::runtime_bootstrap
