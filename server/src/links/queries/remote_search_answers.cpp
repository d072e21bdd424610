#include "links/queries/remote_search_answers.hpp"

#include <map>
#include <utility>
#include <variant>

#include "cp932.hpp"
#include "frame.hpp"
#include "links/queries/active_searches.hpp"
#include "links/queries/guild_answer_records.hpp"
#include "links/queries/guild_share_answers.hpp"
#include "links/queries/link_query_worker.hpp"
#include "links/queries/search_relay.hpp"
#include "links/runtime/link_runtime.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"
#include "utf8.hpp"

namespace korvane::link_queries {

namespace {

// The type and payload of the first frame of the bytes, read in place; none when the bytes do
// not hold a whole frame (what follows the first frame is not looked at).
std::optional<std::pair<std::uint16_t, std::string_view>> first_frame_in_place(std::string_view bytes) {
  if (bytes.size() < protocol::kFrameHeaderSize) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i])); };
  const std::size_t length = byte(0) | (byte(1) << 8);
  if (bytes.size() - protocol::kFrameHeaderSize < length) return std::nullopt;
  return std::pair{static_cast<std::uint16_t>(byte(2) | (byte(3) << 8)),
                   bytes.substr(protocol::kFrameHeaderSize, length)};
}

}  // namespace

std::optional<GuildResultFields> parse_guild_result_frame(std::string_view frame_bytes) {
  const auto frame = first_frame_in_place(frame_bytes);
  if (!frame || frame->first != protocol::kSearchResultType) return std::nullopt;
  if (!encoding::is_valid_utf8(frame->second)) return std::nullopt;
  return guild_result_from_payload(frame->second);
}

namespace {

GuildShareAnswer guild_search_line(GuildResultFields fields) {
  return GuildShareAnswer{.kind = GuildShareAnswer::Kind::SearchResult, .result = std::move(fields)};
}

}  // namespace

namespace {

// The guild peers' results of a linked server's search as 8018s, until every peer has answered,
// the deadline has passed or the link stops taking them.
rt::Awaitable<void> forward_guild_search_results(LinkedShareQueryContext& context, const LinkSearchAnswerTask& task,
                                                 rt::mpsc::Receiver<GuildShareAnswer>& answers,
                                                 rt::Clock::time_point deadline) {
  std::uint32_t sent_results = 0;
  while (true) {
    auto next = co_await rt::select_biased(answers.recv_branch(), rt::sleep_until_branch(deadline));
    if (next.index() == 1) co_return;
    auto& answer = std::get<0>(next);
    if (!answer) co_return;
    if (answer->kind != GuildShareAnswer::Kind::SearchResult || sent_results >= task.max_guild_results) continue;
    // The linked servers know a guild user by its alias only.
    if (!answer->alias.empty()) answer->shown_name = answer->alias;
    auto cp932 = encoding::encode_cp932_text(format_guild_search_result(*answer, task.show_addresses));
    if (!cp932) continue;
    const LinkResultSend sent = co_await send_link_search_result(context, task.route, task.requester, *cp932);
    if (sent == LinkResultSend::LinkGone) co_return;
    if (sent == LinkResultSend::Sent) ++sent_results;
  }
}

}  // namespace

rt::Awaitable<void> run_link_search_answer(std::shared_ptr<LinkedShareQueryContext> context,
                                           LinkSearchAnswerTask task) {
  const rt::Clock::time_point deadline =
      rt::Clock::now() + task.response_time.value_or(std::chrono::steady_clock::duration(context->response_timeout()));
  const std::shared_ptr<GuildQueryPeers> guild = context->services().guild;
  std::vector<GuildPendingRequest> pending;
  std::optional<rt::mpsc::Receiver<GuildShareAnswer>> answers;
  if (guild) {
    auto [sink, receiver] = rt::mpsc::unbounded<GuildShareAnswer>();
    pending = send_guild_search_request(*guild, task.requester, task.search_text, task.max_guild_results, sink);
    answers.emplace(std::move(receiver));
  }  // this sink goes here: the queue closes once every request has let go of its copy
  const bool link_takes = co_await forward_local_search_results(*context, task.route, task.requester, task.results,
                                                                context->max_payload());
  if (link_takes && answers) co_await forward_guild_search_results(*context, task, *answers, deadline);
  if (guild && !pending.empty()) cancel_guild_requests(*guild, pending);
  co_await send_link_search_end(*context, task.route, std::move(task.requester));
}

namespace {

// Asks every synchronized link for the search and records the links as awaited before the 200s
// go out; false when no link was asked (nothing prepared, or the entry is gone meanwhile).
rt::Awaitable<bool> relay_guild_search_to_links(LinkedShareQueryContext& context, const SearchKey& key,
                                                std::uint64_t request_id, protocol::Bytes link_form) {
  auto runtime = context.upgrade_link_runtime();
  if (!runtime) co_return false;
  server_link::LinkFrame frame{protocol::kSearchType, std::move(link_form)};
  auto prepared = co_await server_link::prepare_link_broadcast_locked(
      *runtime, static_cast<std::uint32_t>(runtime->own_link_id()), std::move(frame));
  if (!prepared || prepared->synchronized_links.empty()) co_return false;
  std::map<std::uint32_t, server_link::LinkGeneration> awaited;
  const auto& guard = context.services().search_settling_guard;
  for (const auto& [link_id, generation] : prepared->synchronized_links) {
    const auto id = static_cast<std::uint32_t>(link_id);
    bool settling = false;
    if (guard && guard()) settling = co_await link_session_is_unsettled(context, id);
    if (!settling) awaited.emplace(id, generation);
  }
  {
    std::shared_ptr<ActiveSearchRegistry> registry = context.registry();
    auto searches = co_await registry->lock();
    ActiveSearch* search = find_active_search(*searches, key);
    if (search == nullptr || search->request_id != request_id) co_return false;
    search->link_pending = std::move(awaited);
    search->finished = true;
  }
  release_link_sends(std::move(prepared->deliveries));
  co_return true;
}

}  // namespace

rt::Awaitable<void> run_guild_search_answer(std::shared_ptr<LinkedShareQueryContext> context,
                                            GuildSearchAnswerTask task) {
  std::uint64_t count = 0;
  // A batch of results goes to the answering task as one item of at most kGuildAnswerQueue
  // lines: one hand-over and one wake-up for them, not one a result.
  GuildSearchLines lines;
  const auto hand_over = [&]() -> rt::Awaitable<bool> {
    GuildSearchLines full = std::exchange(lines, GuildSearchLines{});
    const std::size_t taken = full.size();
    auto put = co_await task.answers.send(std::move(full));
    if (!put) co_return false;  // the guild gave up on the answer
    count += taken;
    co_return true;
  };
  while (auto first = co_await task.results.recv()) {
    // The batches already waiting behind it are read before what they gave is handed over.
    std::optional<protocol::Bytes> batch = std::move(first);
    while (batch) {
      for (const std::string_view frame : split_encoded_frame_views(*batch)) {
        auto result = parse_guild_result_frame(frame);
        if (!result) continue;
        lines.push_back(guild_search_line(std::move(*result)));
        if (lines.size() < kGuildAnswerQueue) continue;
        const bool handed = co_await hand_over();
        if (!handed) co_return;
      }
      auto more = task.results.try_recv();
      batch.reset();
      if (more) batch = std::move(*more);
    }
    if (lines.empty()) continue;
    const bool handed = co_await hand_over();
    if (!handed) co_return;
  }
  if (!task.link_part || count >= task.max_results) co_return;
  auto search_text = encoding::encode_cp932_text(task.link_part->search_text);
  if (!search_text) co_return;
  auto link_form = prefix_payload_with_name(task.link_part->requester, *search_text);
  if (!link_form) co_return;

  const rt::Clock::time_point deadline = rt::Clock::now() + context->response_timeout();
  const SearchKey key{encoding::lowercase_chars(task.link_part->requester), {0, 0, 0}};
  const std::uint64_t request_id = context->next_request_id();
  auto [link_sender, link_results] = rt::mpsc::bounded<protocol::Bytes>(kLinkQueryQueueCapacity);
  {
    std::shared_ptr<ActiveSearchRegistry> registry = context->registry();
    auto searches = co_await registry->lock();
    for (const auto& [other, search] : *searches) {
      if (other.name == key.name) co_return;  // one relayed search per requester name at a time
    }
    ActiveSearch search;
    search.user_queue = std::move(link_sender);
    search.request_id = request_id;
    search.limit = task.max_results - count;
    search.raw_utf8 = true;
    searches->emplace(key, std::move(search));
  }
  const bool asked = co_await relay_guild_search_to_links(*context, key, request_id, std::move(*link_form));
  if (asked) {
    co_await finish_search_if_complete(*context, key);  // ends at once when no link is awaited
    while (true) {
      auto next = co_await rt::select_biased(link_results.recv_branch(), rt::sleep_until_branch(deadline));
      if (next.index() == 1) break;
      auto& item = std::get<0>(next);
      if (!item) break;
      auto result = parse_guild_result_frame(item->view());
      if (!result) continue;
      GuildSearchLines one;
      one.push_back(guild_search_line(std::move(*result)));
      auto put = co_await task.answers.send(std::move(one));
      if (!put) break;
    }
  }
  co_await remove_active_search_if_current(*context, key, request_id);
}

}  // namespace korvane::link_queries
