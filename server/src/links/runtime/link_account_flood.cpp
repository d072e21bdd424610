#include "links/runtime/link_account_flood.hpp"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "links/sync/link_sync_hook.hpp"
#include "links/sync/link_sync_rows.hpp"
#include "rt/runtime/blocking.hpp"
#include "links/transport/change_order.hpp"
#include "links/transport/link_ban_account_messages.hpp"

namespace korvane::server_link {

rt::Awaitable<LinkFloodResult> flood_registered_account(LinkRuntime& runtime, accounts::LinkAccountRecord account) {
  if (!runtime.identity()) co_return std::unexpected(LinkFloodFailure::NoIdentity);
  auto message = server_link_transport::encode_account_update(to_wire_account_row(account));
  if (!message) co_return std::unexpected(LinkFloodFailure::Encoding);
  std::optional<LinkFrame> ordered;
  if (!account.registered_on.empty()) {
    // A registration made here goes out only while the links synchronise accounts.
    std::shared_ptr<LinkSyncHook> hook = runtime.sync_hook();
    if (!hook) co_return 0;
    auto read_limits = [&hook] { return hook->link_sync_limits(); };
    const LinkSyncLimits limits = co_await rt::run_in_place(std::move(read_limits));
    if (limits.registered_sync != 1) co_return 0;
    ordered = server_link_transport::with_registration_order(
        *message, server_link_transport::ChangeOrder{account.registered_at_ms, account.registered_on});
    if (!ordered) co_return std::unexpected(LinkFloodFailure::Encoding);
  }
  std::vector<LinkDelivery> deliveries;
  std::size_t servers = 0;
  std::size_t reading = 0;
  {
    auto state = co_await runtime.link_state().lock();
    servers = state->topology.server_name_by_link_id.size();
    if (servers == 0) co_return 0;
    const auto origin = static_cast<std::uint32_t>(runtime.own_link_id());
    auto prepared = prepare_korvane_link_broadcast(*state, origin, std::move(*message));
    if (!prepared) co_return std::unexpected(LinkFloodFailure::TooLong);
    std::set<LinkGeneration> reading_order;
    for (const auto& [name, session] : state->sessions) {
      if (session.reads_ordered_changes) reading_order.insert(session.generation);
    }
    if (ordered && !reading_order.empty()) {
      auto with_order = prepare_korvane_link_broadcast(*state, origin, std::move(*ordered));
      if (!with_order) co_return std::unexpected(LinkFloodFailure::TooLong);
      std::erase_if(*prepared, [&](const LinkDelivery& d) { return reading_order.contains(d.generation); });
      std::erase_if(*with_order, [&](const LinkDelivery& d) { return !reading_order.contains(d.generation); });
      reading = with_order->size();
      for (auto& delivery : *with_order) prepared->push_back(std::move(delivery));
    }
    deliveries = std::move(*prepared);
  }
  flush_link_outbox(std::move(deliveries));
  // An ordered registration answers how many links read its order: only through them can an
  // earlier registration of the name come back to compete with it.
  co_return ordered ? reading : servers;
}

}  // namespace korvane::server_link
