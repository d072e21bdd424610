// The NCP hash-find worker (one task per accepted 9274 "find"): every visible file of other
// users with the asked content root, one 9275 "result" line each, then the "end" line with the
// count of lines queued.
#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "frame.hpp"
#include "hex_text.hpp"
#include "message_types.hpp"
#include "messages/ncp/ncp_hash_lines.hpp"
#include "state/session_registry/session_registry.hpp"
#include "shares/query/share_query_worker.hpp"
#include "shares/query/share_read_task.hpp"
#include "shares/search/browse_readers.hpp"
#include "shares/search/share_command_replies.hpp"

namespace korvane::shares {
namespace {

rt::Awaitable<std::optional<SearchPage>> read_root_page(ShareWorkerState& state, ShareRoot root, std::uint64_t cursor,
                                                        std::uint64_t limit) {
  auto read = [repository = state.repository, owner = state.requester.owner_key, root, cursor, limit] {
    return find_shares_by_root(repository, owner, root, cursor, limit);
  };
  co_return co_await run_share_read<SearchPage>(state, std::move(read), "KORVANE_NCP_HASH_FIND_DEGRADED",
                                                "KORVANE_NCP_HASH_FIND_WORKER_DEGRADED");
}

}  // namespace

rt::Awaitable<void> run_ncp_hash_find_worker(HashFindRequest request, ShareWorkerLine write_line) {
  std::shared_ptr<ShareWorkerPermits> permits = std::move(request.permits);
  const ShareRoot root = request.root;
  ShareWorkerState state = share_worker_state_of(request, std::move(write_line));
  auto place = co_await take_share_worker_place(state, std::move(permits), kHashFindRequestType);
  const bool read_rows = place.has_value();

  const std::uint64_t maximum = state.limits.default_results;
  const std::string hash_text = encoding::encode_hex_lower(root);
  const ShareResultRequest shown{.show_addresses = state.limits.show_addresses,
                                 .requester_level = state.requester.level,
                                 .utf8 = state.requester.utf8,
                                 .frame_limit = state.requester.frame_limit};
  std::uint64_t cursor = 0;
  bool more = read_rows && maximum > 0 && !state.sink.frames.is_closed();
  while (more) {
    const std::uint64_t asked = search_page_size(maximum - state.sent);
    auto page = co_await read_root_page(state, root, cursor, asked);
    if (!page) break;
    for (const auto& row : page->rows) {
      if (state.sent >= maximum || state.sink.frames.is_closed()) {
        more = false;
        break;
      }
      auto holder = co_await resolve_share_holder(state, row.session, row.filename);
      if (!holder || !share_row_allowed(state, *holder)) continue;
      auto line = build_share_result_frame(protocol::kNcpHashResultType, kHashFindResultPrefix, hash_text, row,
                                           holder->owner, shown);
      if (!line) {
        state.line(fmt::format("KORVANE_NCP_HASH_FIND_ROW_SKIPPED error={}", share_frame_error_text(line.error())));
        continue;
      }
      const RowDelivery delivered = co_await deliver_row(state, *holder, std::move(*line));
      if (delivered == RowDelivery::Closed) {
        more = false;
        break;
      }
    }
    if (!more) break;
    if (page->rows.size() < asked || !page->next_cursor || *page->next_cursor <= cursor || state.sent >= maximum) {
      break;
    }
    cursor = *page->next_cursor;
  }

  auto end = protocol::encode_frame_bytes(
      protocol::kNcpHashResultType, protocol::format_hash_end_line(root, state.sent), state.requester.frame_limit);
  if (!end) {
    state.line(fmt::format("KORVANE_NCP_HASH_FIND_TERMINAL_DEGRADED error={}", end.error().message()));
    co_return;
  }
  protocol::Bytes bytes = std::move(*end);
  co_await deliver_to_requester(state, std::move(bytes));
}

}  // namespace korvane::shares
