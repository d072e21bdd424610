#include "links/sessions/commit/ordered_account_exchange.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "links/runtime/link_sends.hpp"
#include "links/sync/link_sync_rows.hpp"
#include "links/sync/link_sync_source.hpp"
#include "links/transport/change_order.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;

rt::Awaitable<std::optional<std::expected<std::vector<OrderedAccountNotice>, LinkSyncErrorId>>> read_ordered_accounts_of(
    LinkRuntime& runtime) {
  std::shared_ptr<LinkSyncSource> source = runtime.sync_source();
  if (!source) co_return std::nullopt;
  auto job = [source] { return source->read_ordered_accounts(); };
  std::optional<std::expected<std::vector<OrderedAccountNotice>, LinkSyncErrorId>> read;
  try {
    read.emplace(co_await rt::run_blocking(std::move(job)));
  } catch (const std::exception&) {
    read.reset();
  }
  co_return read;
}

}  // namespace

rt::Awaitable<void> send_ordered_accounts(LinkRuntime& runtime, LinkGeneration generation,
                                        const transport::LinkLogSink& log) {
  auto read = co_await read_ordered_accounts_of(runtime);
  if (!read || !*read) {
    if (log) log("KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=ordered-accounts-read\n");
    co_return;
  }
  std::vector<LinkFrame> frames;
  for (OrderedAccountNotice& account : **read) {
    const transport::LinkAccountRecord record = wire_account_of(account.notice);
    std::optional<protocol::WireMessage> update =
        transport::encode_account_update_ext1(record, transport::AccountNoticeKind::Other, std::nullopt);
    if (update && account.password) {
      update = transport::with_account_change_order(
          *update, transport::ChangeOrder{account.password->millis, account.password->server}, true);
    }
    if (update && account.level) {
      update = transport::with_level_change_order(*update,
                                                  transport::ChangeOrder{account.level->millis, account.level->server});
    }
    if (update) frames.push_back(std::move(*update));
  }
  if (frames.empty()) co_return;
  std::vector<LinkDelivery> deliveries;
  {
    auto state = co_await runtime.link_state().lock();
    const auto origin = static_cast<std::uint32_t>(runtime.own_link_id());
    for (LinkFrame& frame : frames) {
      auto prepared = prepare_korvane_link_broadcast(*state, origin, std::move(frame));
      if (!prepared) continue;
      for (LinkDelivery& delivery : *prepared) {
        if (delivery.generation == generation) deliveries.push_back(std::move(delivery));
      }
    }
  }
  flush_link_outbox(std::move(deliveries));
}

}  // namespace korvane::server_link
