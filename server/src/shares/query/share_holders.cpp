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

void ShareWorkerState::line(std::string_view text) const {
  ++lines_written;
  if (write_line) {
    write_line(text);
    return;
  }
  fmt::print(stderr, "{}\n", text);
}

std::optional<std::uint32_t> presence_view_address(const session_registry::PresenceView& view) {
  // The view carries the session's address field as its flag bytes (presence byte, then the
  // first three address bytes) and its identity byte (the fourth).
  const auto& field = view.identity_flag_bytes;
  if (field[0] != 1) return std::nullopt;
  return std::uint32_t{field[1]} | (std::uint32_t{field[2]} << 8) | (std::uint32_t{field[3]} << 16) |
         (std::uint32_t{view.identity_byte} << 24);
}

ShareHolder share_holder_of(const session_registry::SessionHandle& session, session_registry::PresenceView view) {
  ShareHolder holder;
  holder.session = session;
  holder.name_key = encoding::lowercase_chars(view.display_name);
  holder.owner.nickname = std::move(view.display_name);
  holder.owner.software = std::move(view.secondary_text);
  holder.owner.address = presence_view_address(view);
  holder.owner.link_speed = view.link_speed;
  if (view.transfer_totals_observed) {
    holder.owner.queue_counters = std::array<std::uint64_t, 3>{
        view.uploads_in_progress, view.downloads_in_progress,
        static_cast<std::uint64_t>(std::max<std::int64_t>(view.reported_limit_a.value_or(0), 0))};
  }
  holder.data_port = view.data_port;
  return holder;
}

namespace {

// Caches the holder of `session` from its presence (none when it is not online), with its owner's
// live sessions when there are several.
const ShareWorkerState::CachedHolder& remember_session_holder(
    ShareWorkerState& state, const session_registry::SessionHandle& session,
    std::optional<session_registry::SessionRegistry::PresenceWithUserSessions> found) {
  ShareWorkerState::CachedHolder cached;
  if (found) {
    cached.holder = share_holder_of(session, std::move(found->view));
    if (state.limits.owner_result_cap) cached.holder->owner_results = &state.per_owner[cached.holder->owner.nickname];
    cached.several_sessions = found->user_sessions.size() > 1;
    if (cached.several_sessions) state.owners.try_emplace(cached.holder->name_key, std::move(found->user_sessions));
  }
  return state.holders.try_emplace(session, std::move(cached)).first->second;
}

const ShareWorkerState::CachedHolder& cached_holder_entry(ShareWorkerState& state,
                                                          const session_registry::SessionHandle& session) {
  if (auto found = state.holders.find(session); found != state.holders.end()) return found->second;
  // A poisoned registry answers as if the session were not online. The owner's live sessions come
  // with the presence, under the same hold of the registry lock (one hold per new holder).
  auto found = state.registry->presence_with_user_sessions(session);
  return remember_session_holder(state, session, found ? std::move(*found) : std::nullopt);
}

const ShareHolder* cached_session_holder(ShareWorkerState& state, const session_registry::SessionHandle& session) {
  const auto& cached = cached_holder_entry(state, session);
  return cached.holder ? &*cached.holder : nullptr;
}

}  // namespace

void prefetch_share_holders(ShareWorkerState& state, std::span<const session_registry::SessionHandle> sessions) {
  std::vector<session_registry::SessionHandle> missing;
  for (const auto& session : sessions) {
    if (!state.holders.contains(session)) missing.push_back(session);
  }
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  if (missing.empty()) return;
  // A poisoned registry leaves them to the single reads, which answer them as not online.
  auto found = state.registry->presences_with_user_sessions(missing);
  if (!found) return;
  state.holders.reserve(state.holders.size() + missing.size());
  for (std::size_t index = 0; index < missing.size(); ++index) {
    remember_session_holder(state, missing[index], std::move((*found)[index]));
  }
}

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

rt::Awaitable<RowDelivery> deliver_row(ShareWorkerState& state, const ShareHolder& holder, protocol::Bytes frame) {
  auto permit = co_await state.sink.frames.reserve();
  if (!permit) co_return RowDelivery::Closed;
  auto active = state.registry->session_is_active(holder.session);
  if (!active || !*active) co_return RowDelivery::HolderGone;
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
  // Every holder still active, read under one hold of the registry lock (a poisoned registry:
  // none is).
  std::vector<session_registry::SessionHandle> holders;
  holders.reserve(rows.size());
  for (const auto& row : rows) holders.push_back(row.holder->session);
  const auto active = state.registry->sessions_are_active(holders);
  std::vector<bool> taken(rows.size(), false);
  std::size_t taken_count = 0;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const auto& row = rows[index];
    if (state.sent >= maximum) break;
    if (!share_owner_below_cap(state, *row.holder)) continue;
    if (!active || !(*active)[index]) continue;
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
