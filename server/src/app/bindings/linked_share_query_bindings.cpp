#include "app/bindings/linked_share_query_bindings.hpp"

#include <utility>

#include "guild/queries/guild_query_answers.hpp"
#include "guild/queries/guild_query_peers.hpp"
#include "guild/service/guild_runtime_handle.hpp"
#include "links/queries/guild_share_answers.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "shares/query/share_worker_permits.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::main {

rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> install_linked_share_query(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start) {
  const rt::IoContextRef where = co_await rt::current_executor;
  runtime_bootstrap::SessionRuntimeContext& context = start->service.context;
  link_queries::LinkedQueryServices services{
      .launch = login_auth::ShareQueryLaunchContext{.where = where,
                                                    .registry = context.session_registry,
                                                    .repository = std::nullopt,
                                                    .share_limits = context.cells.share_limits,
                                                    .search_limits = context.cells.search_limits,
                                                    .worker_permits = std::make_shared<shares::ShareWorkerPermits>(),
                                                    .max_payload = static_cast<std::size_t>(context.frame_limit),
                                                    .write_line = {}},
      .remote_users = context.remote_users,
      .delivery = session_registry::DeliveryContext{.registry = context.session_registry,
                                                    .max_payload = static_cast<std::size_t>(context.frame_limit),
                                                    .link_route_hook = context.link_route_hook},
      .locale = context.protocol_locale,
      .search_settling_guard = {},
      .browse_settling_guard = {}};
  if (context.share_runtime) services.launch.repository = context.share_runtime->repository();
  const std::shared_ptr<guild::GuildRuntimeHandle> guild = start->service.guild;
  if (guild) services.guild = guild::new_guild_query_peers(guild->service());
  auto query = link_queries::build_linked_share_query_context(std::move(services), context.frame_limit);
  if (start->link_runtime) query->set_link_runtime(start->link_runtime);
  if (guild) {
    // The guild's peers are answered from the shares here through the same context.
    auto provider = link_queries::install_guild_share_query(query);
    (void)guild::install_guild_share_query_provider(*guild->service(), provider);
    guild->keep_share_query(std::move(provider));
  }
  context.linked_share_query = std::move(query);
  co_return std::expected<void, runtime_bootstrap::OpenNapRuntimeError>{};
}

}  // namespace korvane::main
