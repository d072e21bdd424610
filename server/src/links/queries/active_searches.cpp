#include "links/queries/active_searches.hpp"

#include <cstdio>
#include <utility>

#include "cp932.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "protocol/text/catalog.hpp"
#include "wire_text.hpp"

namespace korvane::link_queries {

rt::Awaitable<void> finish_search_if_complete(LinkedShareQueryContext& context, SearchKey key) {
  auto end = protocol::encode_frame_bytes(protocol::kSearchEndType, {}, static_cast<std::size_t>(context.max_payload()));
  std::shared_ptr<ActiveSearchRegistry> registry = context.registry();
  auto searches = co_await registry->lock();
  ActiveSearch* search = find_active_search(*searches, key);
  if (search == nullptr || !search->finished || !search->link_pending.empty() || !search->guild_pending.empty()) {
    co_return;
  }
  auto slot = std::exchange(search->end_slot, std::nullopt);
  if (slot && end) std::move(*slot).send(std::move(*end));
  searches->erase(key);
}

rt::Awaitable<void> remove_active_search_if_current(LinkedShareQueryContext& context, SearchKey key,
                                                    std::uint64_t request_id) {
  std::shared_ptr<ActiveSearchRegistry> registry = context.registry();
  auto searches = co_await registry->lock();
  const ActiveSearch* search = find_active_search(*searches, key);
  if (search != nullptr && search->request_id == request_id) searches->erase(key);
}

rt::Awaitable<void> close_search_of_ended_session(LinkedShareQueryContext& context, SearchKey key) {
  std::shared_ptr<ActiveSearchRegistry> registry = context.registry();
  auto searches = co_await registry->lock();
  searches->erase(key);
}

rt::Awaitable<void> send_link_search_end(LinkedShareQueryContext& context, LinkRoute route,
                                         std::string requester_name) {
  auto name = encoding::encode_cp932_text(requester_name);
  if (!name) co_return;
  server_link::LinkFrame frame{kLinkSearchEndType, protocol::Bytes::from_string(std::move(*name))};
  if (route.link_id == kNoLink) co_return;
  auto runtime = context.upgrade_link_runtime();
  if (!runtime) co_return;
  std::optional<server_link::LinkRouteMessage> routed;
  {
    auto state = co_await runtime->link_state().lock();
    routed = server_link::prepare_link_route_message(*state, static_cast<std::int32_t>(route.link_id),
                                                     route.generation,
                                                     static_cast<std::uint32_t>(runtime->own_link_id()),
                                                     std::move(frame));
  }
  if (!routed) co_return;
  if (!server_link::queue_link_frame(routed->sender, routed->egress, std::move(routed->message))) {
    write_query_line(context, "KORVANE_LINK_SEARCH_DEGRADED error_id=remote-terminal-queue-unavailable");
  }
}

rt::Awaitable<bool> link_session_is_unsettled(LinkedShareQueryContext& context, std::uint32_t link_id) {
  auto runtime = context.upgrade_link_runtime();
  if (!runtime) co_return false;
  auto state = co_await runtime->link_state().lock();
  co_return server_link::link_is_busy(*state, static_cast<std::int32_t>(link_id));
}

void release_link_sends(std::vector<server_link::LinkDelivery> batch) { server_link::flush_link_outbox(std::move(batch)); }

std::optional<rt::mpsc::Receiver<protocol::Bytes>> refuse_pending_search(const LinkedShareQueryContext& context,
                                                                         protocol_text::ProtocolLocale locale,
                                                                         bool utf8) {
  auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(2);
  auto text = protocol::encode_wire_text(
      protocol_text::lookup_protocol_text(protocol_text::Key::PENDING_SEARCHES, locale), utf8);
  if (!text) return std::nullopt;
  const auto limit = static_cast<std::size_t>(context.max_payload());
  auto notice = protocol::encode_frame_bytes(protocol::kErrorMessageType, text->view(), limit);
  auto end = protocol::encode_frame_bytes(protocol::kSearchEndType, {}, limit);
  if (!notice || !end) return std::nullopt;
  auto first = sender.try_reserve();
  auto second = sender.try_reserve();
  if (!first || !second) return std::nullopt;
  std::move(*first).send(std::move(*notice));
  std::move(*second).send(std::move(*end));
  return std::move(receiver);
}

void write_query_line(const LinkedShareQueryContext& context, std::string_view line) {
  if (context.services().launch.write_line) {
    context.services().launch.write_line(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace korvane::link_queries
