// The per-request holder rules of the workers: the holder of a row (cached per session handle and
// per owner) and the delivery to the requester under the answer channel's send permit.
#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "name_key.hpp"
#include "state/session_registry/session_registry.hpp"
#include "shares/query/share_query_worker.hpp"
#include "shares/query/share_read_task.hpp"
#include "shares/repository/share_reads.hpp"

namespace korvane::shares {

void ShareWorkerState::complete() {
  if (!completed) return;
  auto told = std::exchange(completed, {});
  told(sent);
}

void ShareWorkerState::line(std::string_view text) const {
  ++lines_written;
  if (write_line) {
    write_line(text);
    return;
  }
  fmt::print(stderr, "{}\n", text);
}

namespace {

// An address field (presence byte, then the four address bytes) as results show it.
std::optional<std::uint32_t> ipv4_field_address(const std::array<std::uint8_t, 5>& field) {
  if (field[0] != 1) return std::nullopt;
  return std::uint32_t{field[1]} | (std::uint32_t{field[2]} << 8) | (std::uint32_t{field[3]} << 16) |
         (std::uint32_t{field[4]} << 24);
}

}  // namespace

std::optional<std::uint32_t> presence_view_address(const session_registry::PresenceView& view) {
  // The view carries the session's address field as its flag bytes (presence byte, then the
  // first three address bytes) and its identity byte (the fourth).
  const auto& flags = view.identity_flag_bytes;
  return ipv4_field_address({flags[0], flags[1], flags[2], flags[3], view.identity_byte});
}

namespace {

// Copies what the worker keeps of each presence the registry hands over into the cache entries
// made for them, under the registry's hold: texts and numbers only, no lookup of the worker's own.
class HolderFill final : public session_registry::SessionRegistry::HolderPresenceVisitor {
 public:
  explicit HolderFill(ShareWorkerState& state) : state_(state) {}

  void visit(std::size_t index, session_registry::HolderPresence* presence) override {
    if (presence == nullptr) return;
    auto& cached = *state_.unread_holders[index];
    auto& holder = cached.holder.emplace();
    holder.session = state_.unread_sessions[index];
    holder.owner.nickname = presence->display_name;
    holder.owner.software = presence->secondary_text;
    holder.owner.address = ipv4_field_address(presence->ipv4_field);
    holder.owner.link_speed = presence->link_speed;
    if (presence->transfer_counters_reported) {
      holder.owner.queue_counters = std::array<std::uint64_t, 3>{
          presence->uploads_in_progress, presence->downloads_in_progress,
          static_cast<std::uint64_t>(std::max<std::int64_t>(presence->reported_limit_a.value_or(0), 0))};
    }
    holder.data_port = presence->data_port;
    holder.open = std::move(presence->open);
    cached.several_sessions = presence->user_sessions.size() > 1;
    if (cached.several_sessions) several_.emplace_back(index, std::move(presence->user_sessions));
  }

  // The users with several live sessions among the visited, by their index.
  std::vector<std::pair<std::size_t, std::vector<session_registry::SessionHandle>>>& several() { return several_; }

 private:
  ShareWorkerState& state_;
  std::vector<std::pair<std::size_t, std::vector<session_registry::SessionHandle>>> several_;
};

}  // namespace

void prefetch_share_holders(ShareWorkerState& state, std::span<const session_registry::SessionHandle> sessions) {
  // Each session not cached yet gets its entry now (not online until its presence is read), once
  // however often the page names it.
  auto& unread = state.unread_sessions;
  auto& entries = state.unread_holders;
  unread.clear();
  entries.clear();
  state.holders.reserve(state.holders.size() + sessions.size());
  for (const auto& session : sessions) {
    auto [at, added] = state.holders.try_emplace(session);
    if (!added) continue;
    unread.push_back(session);
    entries.push_back(&at->second);
  }
  if (unread.empty()) return;
  // A poisoned registry leaves them not online.
  HolderFill fill(state);
  if (!state.registry->visit_holder_presences(unread, fill)) return;
  // What the rules and the frames derive from a holder, made outside the registry's hold.
  for (auto* cached : entries) {
    if (!cached->holder) continue;
    auto& holder = *cached->holder;
    holder.name_key = encoding::lowercase_chars(holder.owner.nickname);
    if (state.limits.owner_result_cap) holder.owner_results = &state.per_owner[holder.owner.nickname];
  }
  for (auto& [index, user_sessions] : fill.several()) {
    state.owners.try_emplace(entries[index]->holder->name_key, std::move(user_sessions));
  }
}

namespace {

const ShareWorkerState::CachedHolder& cached_holder_entry(ShareWorkerState& state,
                                                          const session_registry::SessionHandle& session) {
  if (auto found = state.holders.find(session); found != state.holders.end()) return found->second;
  prefetch_share_holders(state, std::span(&session, 1));
  return state.holders.find(session)->second;
}

const ShareHolder* cached_session_holder(ShareWorkerState& state, const session_registry::SessionHandle& session) {
  const auto& cached = cached_holder_entry(state, session);
  return cached.holder ? &*cached.holder : nullptr;
}

}  // namespace

std::optional<const ShareHolder*> share_holder_without_read(ShareWorkerState& state,
                                                            const session_registry::SessionHandle& session) {
  const auto& cached = cached_holder_entry(state, session);
  if (!cached.holder) return nullptr;
  if (!cached.several_sessions) return &*cached.holder;
  return std::nullopt;
}

rt::Awaitable<const ShareHolder*> resolve_share_holder(ShareWorkerState& state, session_registry::SessionHandle session,
                                                       std::string file_name) {
  if (auto quick = share_holder_without_read(state, session)) co_return *quick;
  const ShareHolder* holder = cached_session_holder(state, session);
  // Listed with the holder; cached values stay where they are while more are cached.
  const auto listed = state.owners.find(holder->name_key);
  if (listed == state.owners.end()) co_return holder;
  const auto& live = listed->second;

  std::vector<session_registry::SessionHandle> holding;
  auto read = [repository = state.repository, owner = holder->name_key, name = std::move(file_name)] {
    return read_share_holders(repository, owner, name);
  };
  auto answer = co_await run_share_read<std::vector<session_registry::SessionHandle>>(
      state, std::move(read), "KORVANE_SEARCH_DEGRADED error_id=share-holders",
      "KORVANE_SEARCH_DEGRADED error_id=share-holders-task");
  if (answer) holding = std::move(*answer);
  for (const auto& candidate : live) {
    if (std::find(holding.begin(), holding.end(), candidate) == holding.end()) continue;
    if (candidate == session) co_return holder;
    if (auto chosen = cached_session_holder(state, candidate)) co_return chosen;
    break;
  }
  co_return holder;
}

namespace {

// The requester's session is still the one that asked (always for a remote requester): a replaced
// session (same id, later generation) is another session.
bool requester_still_asking(const ShareWorkerState& state) {
  if (!state.sink.session) return true;
  auto profile = state.registry->read_session_profile(*state.sink.session);
  return profile && *profile && (*profile)->handle == *state.sink.session;
}

}  // namespace

void copy_requester_bytes(ShareWorkerState& state, std::string_view bytes) {
  if (state.answer_copy == nullptr) return;
  if (state.answer_copy->size() + bytes.size() > state.answer_copy_limit) {
    state.answer_copy = nullptr;
    return;
  }
  state.answer_copy->append(bytes);
}

rt::Awaitable<bool> deliver_to_requester(ShareWorkerState& state, protocol::Bytes frame) {
  auto permit = co_await state.sink.frames.reserve();
  if (!permit) co_return false;
  if (!requester_still_asking(state)) co_return false;
  copy_requester_bytes(state, frame.view());
  std::move(*permit).send(std::move(frame));
  co_return true;
}

bool share_owner_below_cap(const ShareWorkerState& state, const ShareHolder& holder) {
  if (!state.limits.owner_result_cap) return true;
  if (holder.owner_results != nullptr) return *holder.owner_results < *state.limits.owner_result_cap;
  const auto counted = state.per_owner.find(holder.owner.nickname);
  return counted == state.per_owner.end() || counted->second < *state.limits.owner_result_cap;
}

namespace {

// Results are counted per owner only for the per-owner cap.
void count_owner_result(ShareWorkerState& state, const ShareHolder& holder) {
  if (!state.limits.owner_result_cap) return;
  if (holder.owner_results != nullptr) {
    ++*holder.owner_results;
  } else {
    ++state.per_owner[holder.owner.nickname];
  }
}

}  // namespace

bool share_row_allowed(const ShareWorkerState& state, const ShareHolder& holder) {
  const auto& requester = state.requester;
  if (holder.name_key == requester.name_key) return false;
  if (requester.address.value_or(0) != 0 && holder.owner.address.value_or(0) != 0 && requester.data_port == 0 &&
      holder.data_port == 0) {
    return false;
  }
  return share_owner_below_cap(state, holder);
}

namespace {

// The holder's session is still active: its open flag is still up (see HolderPresence::open), and
// the registry is still readable (a poisoned one counts every holder as gone).
bool holder_still_active(const ShareWorkerState& state, const ShareHolder& holder) {
  return holder.open && holder.open->load(std::memory_order_acquire) && state.registry->state_readable();
}

}  // namespace

rt::Awaitable<RowDelivery> deliver_row(ShareWorkerState& state, const ShareHolder& holder, protocol::Bytes frame) {
  auto permit = co_await state.sink.frames.reserve();
  if (!permit) co_return RowDelivery::Closed;
  if (!holder_still_active(state, holder)) co_return RowDelivery::HolderGone;
  copy_requester_bytes(state, frame.view());
  std::move(*permit).send(std::move(frame));
  count_owner_result(state, holder);
  ++state.sent;
  co_return RowDelivery::Sent;
}

rt::Awaitable<BatchDelivery> deliver_row_batch(ShareWorkerState& state, PendingShareRows& pending,
                                               std::uint64_t maximum, const BatchEnd& end) {
  auto& rows = pending.rows;
  if (rows.empty() && end.frame == nullptr) co_return BatchDelivery::Sent;
  auto permit = co_await state.sink.frames.reserve();
  if (!permit) co_return BatchDelivery::Closed;
  std::vector<bool> taken(rows.size(), false);
  std::size_t taken_count = 0;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const auto& row = rows[index];
    if (state.sent >= maximum) break;
    if (!share_owner_below_cap(state, *row.holder)) continue;
    if (!holder_still_active(state, *row.holder)) continue;
    taken[index] = true;
    ++taken_count;
    count_owner_result(state, *row.holder);
    ++state.sent;
  }
  // When every row goes, the gathered bytes go as they are; otherwise the taken rows are copied.
  std::string joined;
  if (taken_count == rows.size()) {
    joined = std::move(pending.bytes);
  } else {
    for (std::size_t index = 0; index < rows.size(); ++index) {
      if (taken[index]) joined.append(pending.bytes, rows[index].offset, rows[index].size);
    }
  }
  rows.clear();
  pending.bytes.clear();
  const bool ends = end.frame != nullptr && (end.last || state.sent >= maximum) && requester_still_asking(state);
  // The completion is told before the end frame is queued: once the requester has its answer,
  // nothing this task has still to do decides whether the search is recorded.
  if (ends) state.complete();
  // A permit that sends nothing gives its slot back when dropped.
  if (taken_count == 0) {
    if (ends) copy_requester_bytes(state, end.frame->view());
    if (ends) std::move(*permit).send(*end.frame);
  } else {
    if (ends) joined.append(end.frame->view());
    copy_requester_bytes(state, joined);
    std::move(*permit).send(protocol::Bytes::from_string(std::move(joined)));
  }
  co_return ends ? BatchDelivery::Ended : BatchDelivery::Sent;
}

rt::Awaitable<std::optional<ShareWorkerPermit>> take_share_worker_place(ShareWorkerState& state,
                                                                        std::shared_ptr<ShareWorkerPermits> permits,
                                                                        std::uint16_t message_type) {
  if (!permits) co_return ShareWorkerPermit{};
  const auto& requester = state.requester;
  std::string key =
      requester.session ? session_registry::session_id_text(requester.session->id) : "remote:" + requester.name_key;
  auto permit = co_await permits->acquire(std::move(key));
  if (permit) state.read_places = permits->read_places();
  if (!permit) {
    // The requester's earlier workers do not finish (a client that does not read): backpressure.
    state.line(
        fmt::format("KORVANE_SHARE_QUERY_DEGRADED error_id=share-worker-permit-wait message_type={}", message_type));
  }
  co_return permit;
}

}  // namespace korvane::shares
