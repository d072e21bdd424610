#include "commands/linked/queries/linked_search_results.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cp932.hpp"
#include "frame.hpp"
#include "links/queries/active_searches.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "commands/linked/queries/linked_search_requests.hpp"
#include "shares/query_launch/share_query_launch.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

namespace {

constexpr std::uint16_t kSearchResultType = 201;

bool awaits(const link_queries::ActiveSearch& search, const LinkEvent& event) {
  const auto pending = search.link_pending.find(event.link_id);
  return pending != search.link_pending.end() && pending->second == event.generation;
}

// The key of the oldest search of the requester that awaits the event's server over its link
// session; none when no search does.
rt::Awaitable<std::optional<link_queries::SearchKey>> take_awaited_end(link_queries::ActiveSearchRegistry& registry,
                                                                       std::string requester_key, LinkEvent event) {
  auto searches = co_await registry.lock();
  link_queries::ActiveSearch* oldest = nullptr;
  const link_queries::SearchKey* oldest_key = nullptr;
  for (auto& [key, search] : *searches) {
    if (key.name != requester_key || !awaits(search, event)) continue;
    if (oldest == nullptr || search.request_id < oldest->request_id) {
      oldest = &search;
      oldest_key = &key;
    }
  }
  if (oldest == nullptr) co_return std::nullopt;
  oldest->link_pending.erase(event.link_id);
  co_return *oldest_key;
}

enum class ResultOffer : std::uint8_t { Delivered, Dropped, QueueFull, QueueClosed };

// The frame offered to the search, if the search still takes it; the registry lock is held.
ResultOffer offer_result(const link_queries::LinkedShareQueryContext& queries, link_queries::ActiveSearch& search,
                         const LinkEvent& event, protocol::Bytes frame) {
  if (!awaits(search, event) || search.cancelled || !search.user_queue) return ResultOffer::Dropped;
  if (search.session_check && !login_auth::session_profile_unchanged(queries.services().launch,
                                                                     search.session_check->session,
                                                                     search.session_check->profile)) {
    return ResultOffer::Dropped;
  }
  if (search.delivered >= search.limit) return ResultOffer::Dropped;
  auto sent = search.user_queue->try_send(std::move(frame));
  if (sent) {
    if (search.delivered != std::numeric_limits<std::uint64_t>::max()) ++search.delivered;
    return ResultOffer::Delivered;
  }
  if (sent.error().kind == rt::mpsc::TrySendErrorKind::Full) return ResultOffer::QueueFull;
  search.finished = true;
  search.cancelled = true;
  return ResultOffer::QueueClosed;
}

// The result offered, under one hold of the registry lock, to every search of the requester
// that awaits the event's server over its link session, oldest first.
rt::Awaitable<void> deliver_result(const LinkedCommandContext& context,
                                   std::shared_ptr<link_queries::LinkedShareQueryContext> queries,
                                   const LinkEvent& event, std::string requester_key, protocol::Bytes result) {
  auto text = encoding::decode_cp932_text(result.view());
  if (!text) co_return;
  std::vector<std::string_view> lines;
  {
    auto searches = co_await queries->registry()->lock();
    std::vector<link_queries::ActiveSearch*> awaiting;
    for (auto& [key, search] : *searches) {
      if (key.name == requester_key && awaits(search, event)) awaiting.push_back(&search);
    }
    std::sort(awaiting.begin(), awaiting.end(),
              [](const link_queries::ActiveSearch* x, const link_queries::ActiveSearch* y) {
                return x->request_id < y->request_id;
              });
    for (link_queries::ActiveSearch* search : awaiting) {
      std::optional<std::string> line = text_for_requester(*text, search->raw_utf8);
      if (!line) continue;
      auto frame = protocol::encode_frame_bytes(kSearchResultType, *line, queries->max_payload());
      if (!frame) continue;
      const ResultOffer offered = offer_result(*queries, *search, event, std::move(*frame));
      if (offered == ResultOffer::QueueFull) lines.push_back(kResultQueueFullLine);
      if (offered == ResultOffer::QueueClosed) lines.push_back(kResultQueueClosedLine);
    }
  }
  for (const std::string_view line : lines) write_link_line(context, line);
}

}  // namespace

rt::Awaitable<LinkEventDisposition> apply_linked_search_results(const LinkedCommandContext& context,
                                                                const LinkEvent& event) {
  std::shared_ptr<link_queries::LinkedShareQueryContext> queries =
      link_queries::linked_query_context(context.server.linked_share_query);
  if (!queries) co_return LinkEventDisposition::Applied;
  std::optional<link_queries::LinkSearchAnswer> answer = link_queries::parse_link_search_answer(event.message);
  if (!answer) co_return LinkEventDisposition::Applied;
  if (event.message.type == link_queries::kLinkSearchEndType) {
    std::optional<link_queries::SearchKey> key =
        co_await take_awaited_end(*queries->registry(), std::move(answer->requester_key), event);
    if (key) co_await link_queries::finish_search_if_complete(*queries, std::move(*key));
    co_return LinkEventDisposition::Applied;
  }
  co_await deliver_result(context, queries, event, std::move(answer->requester_key), std::move(answer->result));
  co_return LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_commands
