#include "runtime_bootstrap/runtime_start.hpp"

#include <unistd.h>

#include <array>
#include <utility>

#include "accounts/account_input_rules.hpp"
#include "open_nap_settings/store/settings_sections_store.hpp"
#include "rt/blocking.hpp"

namespace korvane::runtime_bootstrap {
namespace {

using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettingsError;
using open_nap_settings::OpenNapSettingsErrorKind;

struct SettingsRead {
  std::expected<LoadedOpenNapSettings, OpenNapSettingsError> loaded;
  bool host_name_refused = false;
};

// Blocking: the stored settings, or the first-run settings stored under the host name.
SettingsRead read_or_bootstrap_settings(const db::MainDatabase& database, const HostNameSource& host_name) {
  auto loaded = open_nap_settings::load_open_nap_settings(database);
  if (loaded || loaded.error().kind() != OpenNapSettingsErrorKind::SettingsNotInitialized) return {std::move(loaded)};
  auto name = host_name ? host_name() : std::nullopt;
  if (!name) return {std::move(loaded), true};
  return {open_nap_settings::load_or_bootstrap_open_nap_settings(database, *name)};
}

OpenNapRuntimeError settings_failed(const OpenNapSettingsError& error) {
  std::string text(error.message());
  if (const auto* store = error.database_error()) text = store->message();
  return OpenNapRuntimeError{OpenNapRuntimeErrorKind::PersistentSettings, std::move(text)};
}

}  // namespace

std::optional<std::string> system_host_name() {
  std::array<char, 257> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  buffer.back() = '\0';
  std::string name(buffer.data());
  if (!name.empty() && !accounts::check_actor_rule(name)) return std::nullopt;
  return name;
}

rt::Awaitable<std::expected<OpenNapService, OpenNapRuntimeError>> start_server_runtime(RuntimeStartInputs inputs,
                                                                                       RuntimeBindings bindings) {
  // Steps 1 to 3: the settings snapshot every later step reads.
  auto read = [database = inputs.database, host_name = inputs.host_name] {
    return read_or_bootstrap_settings(database, host_name);
  };
  SettingsRead settings = co_await rt::run_blocking(std::move(read));
  if (settings.host_name_refused) {
    co_return std::unexpected(OpenNapRuntimeError{OpenNapRuntimeErrorKind::HostnameUnavailable, {}});
  }
  if (!settings.loaded) co_return std::unexpected(settings_failed(settings.loaded.error()));
  auto state = std::make_shared<RuntimeStartState>(std::move(inputs), std::move(*settings.loaded));
  const open_nap_settings::OpenNapSettings& snapshot = state->settings.settings;

  // Step 4: the user-name mode before any session exists, and the client I/O limits.
  accounts::set_extended_user_names(snapshot.allow_two_byte_username);
  auto limits = derive_client_io_limits(state->inputs.processor_count, snapshot, state->inputs.total_memory_bytes);
  if (!limits) co_return std::unexpected(limits.error());

  // Step 5: the session admission.
  auto admission = new_session_admission(snapshot.max_sessions);
  if (!admission) co_return std::unexpected(OpenNapRuntimeError{OpenNapRuntimeErrorKind::InvalidConfiguration, {}});

  OpenNapService& service = state->service;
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
