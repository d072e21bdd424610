#include "links/queries/search_relay.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "frame.hpp"
#include "links/queries/active_searches.hpp"
#include "links/queries/guild_answer_records.hpp"
#include "message_types.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"
#include "wire_text.hpp"

namespace korvane::link_queries {
namespace {

using Registry = ActiveSearchRegistry;

std::uint64_t saturating_add(std::uint64_t value, std::uint64_t more) {
  return value > std::numeric_limits<std::uint64_t>::max() - more ? std::numeric_limits<std::uint64_t>::max()
                                                                  : value + more;
}

// The entry of this relay's search, while it is still this request and not cancelled.
ActiveSearch* relay_entry(ActiveSearchMap& searches, const SearchRelayTask& task) {
  ActiveSearch* entry = find_active_search(searches, task.key);
  if (entry == nullptr || entry->request_id != task.request_id || entry->cancelled) return nullptr;
  return entry;
}

// Whether the searching session is still the one the search started on.
bool relay_session_holds(const LinkedShareQueryContext& context, const ActiveSearch& entry) {
  if (!entry.session_check) return true;
  return login_auth::session_profile_unchanged(context.services().launch, entry.session_check->session,
                                               entry.session_check->profile);
}

// The end of a search this relay still owns: its 202 through the kept place, then the entry
// is gone and the guild requests still pending are withdrawn. No 202 when another party ended
// it (its session ended, or a newer search replaced it); what the relay `asked` of the guild
// peers is withdrawn then, wherever a peer still owes it, since nobody reads those answers now.
rt::Awaitable<void> end_relayed_search(LinkedShareQueryContext& context, const SearchRelayTask& task,
                                       const std::vector<GuildPendingRequest>& asked) {
  auto end = protocol::encode_frame_bytes(protocol::kSearchEndType, {}, context.max_payload());
  std::vector<GuildPendingRequest> withdrawn = asked;
  {
    auto searches = co_await context.registry()->lock();
    ActiveSearch* entry = find_active_search(*searches, task.key);
    if (entry != nullptr && entry->request_id == task.request_id) {
      withdrawn.assign(entry->guild_pending.begin(), entry->guild_pending.end());
      auto slot = std::exchange(entry->end_slot, std::nullopt);
      if (slot && end) std::move(*slot).send(std::move(*end));
      searches->erase(task.key);
    }
  }
  if (task.guild) cancel_guild_requests(*task.guild, withdrawn);
}

rt::Awaitable<bool> relay_still_owns(LinkedShareQueryContext& context, const SearchRelayTask& task) {
  auto searches = co_await context.registry()->lock();
  const ActiveSearch* entry = find_active_search(*searches, task.key);
  co_return entry != nullptr && entry->request_id == task.request_id;
}

// The most guild answers taken under one registry lock.
constexpr std::size_t kGuildAnswerBatch = 256;

// Guild peers' answers taken together: the results go to the user in one item without waiting
// while their requests are still owed and the user may still receive results (the registry and
// the session checked once for them all); an end of results settles its request.
rt::Awaitable<void> take_guild_answers(LinkedShareQueryContext& context, const SearchRelayTask& task,
                                       std::vector<GuildShareAnswer> answers) {
  bool ended = false;
  std::optional<std::string_view> line;
  {
    auto searches = co_await context.registry()->lock();
    ActiveSearch* entry = relay_entry(*searches, task);
    if (entry == nullptr) co_return;
    const bool holds = entry->user_queue && relay_session_holds(context, *entry);
    std::string frames;
    std::uint64_t taken = 0;
    for (const GuildShareAnswer& answer : answers) {
      if (answer.kind != GuildShareAnswer::Kind::SearchResult || !holds) continue;
      if (!entry->guild_pending.contains(answer.request) || saturating_add(entry->delivered, taken) >= entry->limit) {
        continue;
      }
      auto text = protocol::encode_wire_text(format_guild_search_result(answer, task.show_addresses), entry->raw_utf8);
      if (!text) continue;
      auto frame = protocol::encode_frame_bytes(protocol::kSearchResultType, text->view(), context.max_payload());
      if (!frame) continue;
      frames.append(frame->view());
      ++taken;
    }
    for (const GuildShareAnswer& answer : answers) {
      if (answer.kind != GuildShareAnswer::Kind::SearchEnd) continue;
      entry->guild_pending.erase(answer.request);
      ended = true;
    }
    if (taken > 0) {
      auto queued = entry->user_queue->try_send(protocol::Bytes::from_string(std::move(frames)));
      if (queued) {
        entry->delivered = saturating_add(entry->delivered, taken);
      } else if (queued.error().kind == rt::mpsc::TrySendErrorKind::Full) {
        line = "KORVANE_GUILD_SEARCH_DEGRADED error_id=result-client-queue-full";
      } else {
        entry->finished = entry->cancelled = true;
        line = "KORVANE_GUILD_SEARCH_DEGRADED error_id=result-client-queue-closed";
      }
    }
  }
  if (line) write_query_line(context, *line);
  if (ended) co_await finish_search_if_complete(context, task.key);
}

// The links the search was prepared for, without those still settling when the guard asks so.
rt::Awaitable<std::map<std::uint32_t, server_link::LinkGeneration>> links_to_wait_for(
    LinkedShareQueryContext& context, const std::map<std::int32_t, server_link::LinkGeneration>& prepared) {
  std::map<std::uint32_t, server_link::LinkGeneration> pending;
  for (const auto& [link_id, generation] : prepared) pending.emplace(static_cast<std::uint32_t>(link_id), generation);
  const auto& guard = context.services().search_settling_guard;
  if (!guard || !guard()) co_return pending;
  for (auto at = pending.begin(); at != pending.end();) {
    const bool settling = co_await link_session_is_unsettled(context, at->first);
    at = settling ? pending.erase(at) : std::next(at);
  }
  co_return pending;
}

// Phase 1: the local results, forwarded while the search is this user's. False when the relay
// ends here (the search was cancelled, replaced or its session changed).
rt::Awaitable<bool> forward_local_results(LinkedShareQueryContext& context, SearchRelayTask& task,
                                          std::uint64_t& forwarded) {
  while (true) {
    std::optional<protocol::Bytes> batch = co_await task.local_results.recv();
    if (!batch) co_return true;
    ForwardedBatch kept = without_search_ends(*batch);
    if (kept.results == 0) continue;
    auto reserving = task.results.reserve();
    auto permit = co_await std::move(reserving);
    if (!permit) {
      // The user's stream is gone: nothing more is delivered.
      {
        auto searches = co_await context.registry()->lock();
        if (ActiveSearch* entry = relay_entry(*searches, task)) entry->finished = entry->cancelled = true;
      }
      co_await finish_search_if_complete(context, task.key);
      task.local_results.close();
      co_return false;
    }
    auto locking = context.registry()->lock();
    std::optional<Registry::Guard> searches(co_await std::move(locking));
    ActiveSearch* entry = relay_entry(**searches, task);
    if (entry == nullptr) {
      task.local_results.close();
      co_return false;
    }
    if (!relay_session_holds(context, *entry)) {
      entry->finished = entry->cancelled = true;
      searches.reset();
      co_await finish_search_if_complete(context, task.key);
      task.local_results.close();
      co_return false;
    }
    std::move(*permit).send(std::move(kept.frames));
    forwarded = saturating_add(forwarded, kept.results);
  }
}

// The frames of the bytes, in order, each with its type; none when they do not split whole.
std::optional<std::vector<std::pair<std::uint16_t, std::string_view>>> walk_relay_frames(std::string_view bytes) {
  std::vector<std::pair<std::uint16_t, std::string_view>> frames;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at + i])); };
    const std::size_t length = byte(0) | (byte(1) << 8);
    const auto type = static_cast<std::uint16_t>(byte(2) | (byte(3) << 8));
    if (bytes.size() - at - 4 < length) return std::nullopt;
    frames.emplace_back(type, bytes.substr(at, 4 + length));
    at += 4 + length;
  }
  return frames;
}

}  // namespace

ForwardedBatch without_search_ends(const protocol::Bytes& batch) {
  const auto frames = walk_relay_frames(batch.view());
  if (!frames) return ForwardedBatch{batch, 0};
  std::uint64_t results = 0;
  bool dropped = false;
  std::string kept;
  for (const auto& [type, bytes] : *frames) {
    if (type == protocol::kSearchEndType) {
      dropped = true;
      continue;
    }
    if (type == protocol::kSearchResultType) ++results;
    kept += bytes;
  }
  if (!dropped) return ForwardedBatch{batch, results};
  return ForwardedBatch{protocol::Bytes::from_string(std::move(kept)), results};
}

std::vector<protocol::Bytes> split_encoded_frames(const protocol::Bytes& batch) {
  const auto frames = walk_relay_frames(batch.view());
  if (!frames || frames->size() <= 1) return {batch};
  std::vector<protocol::Bytes> split;
  split.reserve(frames->size());
  for (const auto& [type, bytes] : *frames) split.push_back(protocol::Bytes::copy_of(bytes));
  return split;
}

std::vector<std::string_view> split_encoded_frame_views(const protocol::Bytes& batch) {
  const auto frames = walk_relay_frames(batch.view());
  if (!frames || frames->size() <= 1) return {batch.view()};
  std::vector<std::string_view> split;
  split.reserve(frames->size());
  for (const auto& [type, bytes] : *frames) split.push_back(bytes);
  return split;
}

rt::Awaitable<void> run_search_relay(std::shared_ptr<LinkedShareQueryContext> context, SearchRelayTask task) {
  std::uint64_t forwarded = 0;
  const bool go_on = co_await forward_local_results(*context, task, forwarded);
  if (!go_on) co_return;

  // The local part is done: this relay's own sending side goes, the entry's and the kept place
  // hold the stream open until the end.
  { auto dropped = std::move(task.results); }
  const bool wants_more = forwarded < task.search_limit;
  {
    auto searches = co_await context->registry()->lock();
    ActiveSearch* entry = relay_entry(*searches, task);
    if (entry == nullptr) {
      task.local_results.close();
      co_return;
    }
    entry->finished = true;
    entry->limit = std::min(entry->limit, wants_more ? task.search_limit - forwarded : 0);
    if (!wants_more) entry->link_pending.clear();
  }
  if (!wants_more) {
    co_await finish_search_if_complete(*context, task.key);
    co_return;
  }

  // Phase 2: the search goes to every synchronized linked server and every guild peer.
  std::map<std::uint32_t, server_link::LinkGeneration> pending;
  std::vector<server_link::LinkDelivery> sends;
  if (auto runtime = context->upgrade_link_runtime(); runtime && task.link_form) {
    server_link::LinkFrame frame{protocol::kSearchType, *task.link_form};
    auto preparing = server_link::prepare_link_broadcast_locked(
        *runtime, static_cast<std::uint32_t>(runtime->own_link_id()), std::move(frame));
    auto prepared = co_await std::move(preparing);
    if (prepared && !prepared->deliveries.empty()) {
      pending = co_await links_to_wait_for(*context, prepared->synchronized_links);
      sends = std::move(prepared->deliveries);
    }
  }
  auto [guild_answers, answers] = rt::mpsc::unbounded<GuildShareAnswer>();
  std::vector<GuildPendingRequest> asked;
  if (task.guild) {
    const std::uint64_t allowance = task.search_limit - forwarded;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(allowance, UINT32_MAX));
    asked = send_guild_search_request(*task.guild, task.requester_name, task.search_text, count, guild_answers);
  }
  { auto dropped = std::move(guild_answers); }  // the queue closes once every request is done
  auto [watch, search_gone] = rt::oneshot::channel<void>();
  {
    auto locking = context->registry()->lock();
    std::optional<Registry::Guard> searches(co_await std::move(locking));
    ActiveSearch* entry = relay_entry(**searches, task);
    if (entry == nullptr) {
      searches.reset();
      if (task.guild) cancel_guild_requests(*task.guild, asked);
      co_return;
    }
    entry->link_pending = pending;
    entry->guild_pending = std::set<GuildPendingRequest>(asked.begin(), asked.end());
    entry->relay_watch = std::move(watch);
  }
  if (!pending.empty()) {
    release_link_sends(std::move(sends));
  } else if (asked.empty()) {
    // Nothing is owed: the prepared sends (to links still settling) are not worth a wait.
    co_await finish_search_if_complete(*context, task.key);
    co_return;
  }

  // Phase 3: the links' answers come through the link event handling, the guild peers' here; at
  // the deadline the search ends with whatever arrived. Once the entry is gone (the last answer
  // ended the search, or it was cancelled or replaced) nothing is left to wait for.
  const auto deadline = rt::Clock::now() + context->response_timeout();
  while (true) {
    auto waiting = rt::select_biased(answers.recv_branch(), search_gone.recv_branch(), rt::sleep_until_branch(deadline));
    auto woke = co_await std::move(waiting);
    if (woke.index() != 0) break;
    std::optional<GuildShareAnswer> answer = std::move(std::get<0>(woke));
    if (answer) {
      // What else has come meanwhile goes with it, in the order it came.
      std::vector<GuildShareAnswer> batch;
      batch.push_back(std::move(*answer));
      while (batch.size() < kGuildAnswerBatch) {
        auto more = answers.try_recv();
        if (!more) break;
        batch.push_back(std::move(*more));
      }
      co_await take_guild_answers(*context, task, std::move(batch));
      continue;
    }
    // Every guild request is done; the links may still answer until the deadline, unless the
    // search ends before it.
    const bool ours = co_await relay_still_owns(*context, task);
    if (ours) {
      auto ending = rt::select_biased(search_gone.recv_branch(), rt::sleep_until_branch(deadline));
      (void)co_await std::move(ending);
    }
    break;
  }
  co_await end_relayed_search(*context, task, asked);
}

rt::Awaitable<void> forget_withdrawn_link(LinkedShareQueryContext& context, server_link::LinkGeneration generation) {
  std::vector<SearchKey> released;
  {
    auto searches = co_await context.registry()->lock();
    for (auto& [key, entry] : *searches) {
      const auto erased = std::erase_if(entry.link_pending, [&](const auto& link) { return link.second == generation; });
      if (erased > 0) released.push_back(key);
    }
  }
  for (auto& key : released) co_await finish_search_if_complete(context, std::move(key));
}

}  // namespace korvane::link_queries
