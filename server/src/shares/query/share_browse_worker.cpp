// The browse path of the search and browse worker (one task per accepted 211).
#include "shares/query/share_query_worker.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/tasks/task.hpp"
#include "shares/query/share_read_task.hpp"
#include "shares/search/browse_readers.hpp"
#include "shares/search/browse_target.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::shares {
namespace {

constexpr std::uint8_t kQueryWorkerEliteLevel = 4;
constexpr std::uint8_t kQueryWorkerUserLevel = 1;

// Browse entries gathered for one item of the requester's channel.
struct BrowseBatch {
  std::string bytes;
  std::uint64_t frames = 0;
};

// Why each row of a browse whose frame could not be built was left out.
using SkippedRows = std::vector<ShareFrameError>;

enum class BrowseBatchSent { Sent, TargetGone, RequesterGone };

// Sends the gathered entries once the channel has room, while the browsed session is still
// active (an ended one gets nothing more, then the end frame); the batch is empty afterwards.
rt::Awaitable<BrowseBatchSent> send_browse_batch(ShareWorkerState& state, const session_registry::SessionHandle& target,
                                                 BrowseBatch& batch) {
  auto permit = co_await state.sink.frames.reserve();
  if (!permit) co_return BrowseBatchSent::RequesterGone;
  auto active = state.registry->session_is_active(target);
  if (!active || !*active) {
    batch = {};
    co_return BrowseBatchSent::TargetGone;
  }
  std::move(*permit).send(protocol::Bytes::from_string(std::move(batch.bytes)));
  state.sent += batch.frames;
  batch = {};
  co_return BrowseBatchSent::Sent;
}

}  // namespace

rt::Awaitable<void> run_browse_path(ShareWorkerState& state, std::string user_name) {
  const auto& requester = state.requester;
  // The target's presence carries its share count, read from the share store.
  const std::string target_key = encoding::lowercase_chars(user_name);
  auto resolving = [&state, &target_key, level = requester.level] {
    return resolve_browse_target(*state.registry, target_key, level);
  };
  auto target = co_await rt::run_in_place(std::move(resolving));
  if (!target) {
    co_await deliver_share_end_frame(state, build_browse_end_frame(user_name, requester.utf8, requester.frame_limit),
                                     "KORVANE_SHARE_BROWSE_TERMINAL_DEGRADED");
    co_return;
  }
  const bool unlimited = state.limits.browse_unlimited || requester.level >= kQueryWorkerEliteLevel;
  const std::uint64_t limit = unlimited ? std::numeric_limits<std::uint64_t>::max() : state.limits.browse_limit;

  // The entries are framed on the blocking pool as the rows are read, so no copy of a row is
  // kept, and each batch is handed over as soon as it is full: the requester receives the first
  // entries while the rest are still being read. A local requester's entries go to its channel
  // gathered up to a batch's bytes: one hand-over to the session's writer per batch rather than
  // per file, the same bytes on the wire (the channel's bound keeps a requester that stops
  // reading to a few batches). A remote requester's path takes one frame to an item, as for a
  // search.
  const bool local = state.sink.session.has_value();
  const auto& view = target->view;
  auto [framed_sender, framed] = rt::mpsc::unbounded<BrowseBatch>();
  auto read = [repository = state.repository, sessions = target->sessions, nickname = view.display_name,
               utf8 = requester.utf8, frame_limit = requester.frame_limit, batch_bytes = local ? kSearchBatchBytes : 0,
               limit, sender = std::move(framed_sender)]() mutable -> std::expected<SkippedRows, ShareError> {
    // Dropped when the reading ends, which tells the worker that no batch follows.
    auto batches = std::move(sender);
    SkippedRows skipped;
    std::uint64_t frames = 0;
    BrowseBatch batch;
    bool wanted = true;
    const auto hand_over = [&] {
      wanted = batches.send(std::exchange(batch, {})).has_value();
      return wanted;
    };
    auto visited = visit_browse_list(repository, sessions, [&](const BrowseRowView& row) {
      if (frames >= limit) return false;
      if (batch.bytes.empty()) batch.bytes.reserve(batch_bytes);
      if (auto appended = append_browse_result_frame(batch.bytes, nickname, row, utf8, frame_limit); !appended) {
        skipped.push_back(appended.error());
        return true;
      }
      ++frames;
      ++batch.frames;
      return batch.bytes.size() < batch_bytes || hand_over();
    });
    if (!visited) return std::unexpected(std::move(visited.error()));
    if (wanted && batch.frames > 0) hand_over();
    return skipped;
  };
  auto where = co_await rt::current_executor;
  auto reading = rt::spawn(where, run_share_read<SkippedRows>(state, std::move(read), "KORVANE_SHARE_BROWSE_DEGRADED",
                                                              "KORVANE_SHARE_BROWSE_WORKER_DEGRADED"));
  BrowseBatchSent sent = BrowseBatchSent::Sent;
  while (sent == BrowseBatchSent::Sent) {
    auto batch = co_await framed.recv();
    if (!batch) break;
    sent = co_await send_browse_batch(state, view.share_key, *batch);
  }
  // A reading still going stops at its next hand-over; it is awaited before the worker's state
  // it uses goes away.
  framed.close();
  auto read_out = co_await reading.join();
  if (sent == BrowseBatchSent::RequesterGone) co_return;  // no end step
  if (read_out && *read_out) {
    for (const ShareFrameError error : **read_out) {
      state.line(fmt::format("KORVANE_SHARE_BROWSE_ROW_SKIPPED error={}", share_frame_error_text(error)));
    }
  }
  state.complete();
  const auto address = presence_view_address(view);
  const std::uint32_t shown =
      address && (state.limits.show_addresses || requester.level > kQueryWorkerUserLevel) ? *address : 0;
  co_await deliver_share_end_frame(
      state, build_browse_end_frame_with_address(view.display_name, shown, requester.utf8, requester.frame_limit),
      "KORVANE_SHARE_BROWSE_TERMINAL_DEGRADED");
}

}  // namespace korvane::shares
