#include "links/runtime/link_account_flood.hpp"

#include <utility>
#include <vector>

#include "links/sync/link_sync_rows.hpp"
#include "links/transport/link_ban_account_messages.hpp"

namespace korvane::server_link {

rt::Awaitable<LinkFloodResult> flood_registered_account(LinkRuntime& runtime, accounts::LinkAccountRecord account) {
  if (!runtime.identity()) co_return std::unexpected(LinkFloodFailure::NoIdentity);
  auto message = server_link_transport::encode_account_update(to_wire_account_row(account));
  if (!message) co_return std::unexpected(LinkFloodFailure::Encoding);
  std::vector<LinkDelivery> deliveries;
  std::size_t servers = 0;
  {
    auto state = co_await runtime.link_state().lock();
    servers = state->topology.server_name_by_link_id.size();
    if (servers == 0) co_return 0;
    auto prepared = prepare_korvane_link_broadcast(*state, static_cast<std::uint32_t>(runtime.own_link_id()),
                                                   std::move(*message));
    if (!prepared) co_return std::unexpected(LinkFloodFailure::TooLong);
    deliveries = std::move(*prepared);
  }
  flush_link_outbox(std::move(deliveries));
  co_return servers;
}

}  // namespace korvane::server_link
