#include "app/runtime/guild_runtime_step.hpp"

#include "app/runtime/runtime_start.hpp"
#include "guild/connection/guild_outbound_task.hpp"
#include "guild/service/guild_runtime_handle.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"

namespace korvane::runtime_bootstrap {

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> wire_guild_runtime(std::shared_ptr<RuntimeStartState> start) {
  const open_nap_settings::OpenNapSettings& settings = start->settings.settings;
  guild::GuildServiceInputs inputs{start->inputs.database};
  inputs.identity = guild::guild_identity_from_settings(settings.server_fqdn, settings.display_name);
  inputs.locale = settings.protocol_locale == open_nap_settings::ProtocolLocale::en ? protocol_text::ProtocolLocale::En
                                                                                   : protocol_text::ProtocolLocale::JaJp;
  inputs.notice_limit = static_cast<std::size_t>(settings.max_payload);
  auto service = guild::new_guild_service(std::move(inputs));
  if (!service) co_return std::expected<void, OpenNapRuntimeError>{};
  if (start->service.operation_store) (void)service->operation_log().fill(start->service.operation_store->log());
  start->service.guild = std::make_shared<guild::GuildRuntimeHandle>(service);
  // Every stored peer the first load finds gets its outbound task.
  guild::install_guild_outbound_tasks(service, co_await rt::current_executor);
  // Awaited before the client listeners start, so that no stored peer is refused as unknown.
  co_await guild::load_guild_peers(service);
  co_return std::expected<void, OpenNapRuntimeError>{};
}

rt::Awaitable<void> run_guild_identity_follower(std::weak_ptr<guild::GuildRuntimeHandle> guild,
                                                LiveSettingsReceiver settings) {
  while (true) {
    if (!co_await settings.changed()) co_return;
    const auto handle = guild.lock();
    if (!handle) co_return;
    const LiveSettings current = settings.borrow();
    if (!current) continue;
    guild::set_guild_local_identity(*handle->service(),
                                    guild::guild_identity_from_settings(current->server_fqdn, current->display_name));
  }
}

}  // namespace korvane::runtime_bootstrap
