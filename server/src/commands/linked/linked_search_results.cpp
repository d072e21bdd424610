#include "commands/linked/linked_search_results.hpp"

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
#include "commands/linked/linked_search_requests.hpp"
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

struct AwaitingSearch {
  link_queries::SearchKey key;
  std::uint64_t start_order = 0;
  bool utf8 = false;
};

rt::Awaitable<std::vector<AwaitingSearch>> searches_awaiting(link_queries::ActiveSearchRegistry& registry,
                                                             std::string requester_key, LinkEvent event) {
  std::vector<AwaitingSearch> found;
  auto searches = co_await registry.lock();
  for (const auto& [key, search] : *searches) {
    if (key.name == requester_key && awaits(search, event)) {
      found.push_back(AwaitingSearch{key, search.request_id, search.raw_utf8});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const AwaitingSearch& x, const AwaitingSearch& y) { return x.start_order < y.start_order; });
  co_return found;
}

enum class ResultOffer : std::uint8_t { Delivered, Dropped, QueueFull, QueueClosed };

// The frame offered to the search under the registry lock, if the search still takes it.
rt::Awaitable<ResultOffer> offer_result(link_queries::LinkedShareQueryContext& queries, link_queries::SearchKey key,
                                        LinkEvent event, protocol::Bytes frame) {
  auto searches = co_await queries.registry()->lock();
  link_queries::ActiveSearch* search = link_queries::find_active_search(*searches, key);
  if (search == nullptr || !awaits(*search, event) || search->cancelled || !search->user_queue) {
    co_return ResultOffer::Dropped;
  }
  if (search->session_check && !login_auth::session_profile_unchanged(queries.services().launch,
                                                                       search->session_check->session,
                                                                       search->session_check->profile)) {
    co_return ResultOffer::Dropped;
  }
  if (search->delivered >= search->limit) co_return ResultOffer::Dropped;
  auto sent = search->user_queue->try_send(std::move(frame));
  if (sent) {
    if (search->delivered != std::numeric_limits<std::uint64_t>::max()) ++search->delivered;
    co_return ResultOffer::Delivered;
  }
  if (sent.error().kind == rt::mpsc::TrySendErrorKind::Full) co_return ResultOffer::QueueFull;
  search->finished = true;
  search->cancelled = true;
  co_return ResultOffer::QueueClosed;
}

rt::Awaitable<void> deliver_result(const LinkedCommandContext& context,
                                   std::shared_ptr<link_queries::LinkedShareQueryContext> queries,
                                   const LinkEvent& event, std::string requester_key, protocol::Bytes result) {
  std::vector<AwaitingSearch> searches = co_await searches_awaiting(*queries->registry(), requester_key, event);
  if (searches.empty()) co_return;
  auto text = encoding::decode_cp932_text(result.view());
  if (!text) co_return;
  for (AwaitingSearch& search : searches) {
    std::optional<std::string> line = text_for_requester(*text, search.utf8);
    if (!line) continue;
    auto frame = protocol::encode_frame_bytes(kSearchResultType, *line, queries->max_payload());
    if (!frame) continue;
    const ResultOffer offered = co_await offer_result(*queries, std::move(search.key), event, std::move(*frame));
    if (offered == ResultOffer::QueueFull) write_link_line(context, kResultQueueFullLine);
    if (offered == ResultOffer::QueueClosed) write_link_line(context, kResultQueueClosedLine);
  }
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
