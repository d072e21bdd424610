#pragma once
// The search and browse worker and the NCP hash-find worker: one task per accepted request. A
// worker reads the share database page by page on the blocking pool (never holding a reader while
// it waits for the requester), decides for each row whether the requester sees it (the holder
// online and still active, not the requester himself, not both firewalled, the per-owner cap, the
// line-speed terms), streams each result into the requester's answer channel and ends with exactly
// one end frame: 202 after a search, 213 after a browse, the "end" hash line after a hash find.
// A requester that has gone gets nothing more. Every failure shortens the answer; none is
// reported to the requester otherwise. Diagnostic lines go to the request's line writer.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rt/awaitable.hpp"
#include "state/session_registry/snapshots.hpp"
#include "shares/query/share_query_request.hpp"
#include "shares/search/share_result_frames.hpp"

namespace korvane::shares {

// Where a worker's diagnostic lines go (without their line end); standard error when empty.
using ShareWorkerLine = std::function<void(std::string_view)>;

// The session that holds a row, as the worker shows it.
struct ShareHolder {
  session_registry::SessionHandle session;
  std::string name_key;
  ShareOwnerView owner;
  std::uint16_t data_port = 0;
  // The session's open flag as the registry handed it with the presence: while it reads true the
  // session is still active, so a row's delivery reads it instead of the registry.
  session_registry::OpenFlag open;
  // Under a per-owner cap, the worker's count of results sent for this holder's owner (its entry
  // of the worker's per-owner counts, found once when the holder is cached); none otherwise.
  std::uint64_t* owner_results = nullptr;
};

// The address of a presence view as results show it (the first address byte lowest); none
// without an IPv4 address.
std::optional<std::uint32_t> presence_view_address(const session_registry::PresenceView& view);

// The state one worker keeps for its request: the holder and owner caches and the per-owner
// counts, dropped with the task.
struct ShareWorkerState {
  ShareRequester requester;
  ShareQueryLimits limits;
  ShareRepository repository;
  std::shared_ptr<const session_registry::SessionRegistry> registry;
  RequesterSink sink;
  ShareWorkerLine write_line;
  std::shared_ptr<rt::Semaphore> read_places;  // set with the worker's place; none: reads unlimited

  // A session's holder (none: not online), and whether its user has several live sessions, whose
  // handles `owners` then lists under the user's name key. Node containers: the workers keep
  // pointers to cached holders while more are added. Their nodes come from the worker's arena,
  // which gives them back all at once with the state (a page of holders costs a few allocations,
  // not a few per holder).
  struct CachedHolder {
    std::optional<ShareHolder> holder;
    bool several_sessions = false;
  };
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena =
      std::make_unique<std::pmr::monotonic_buffer_resource>(kHolderArenaFirstBytes);
  std::pmr::unordered_map<session_registry::SessionHandle, CachedHolder, session_registry::SessionHandleHash> holders{
      arena.get()};
  std::unordered_map<std::string, std::vector<session_registry::SessionHandle>> owners;
  std::pmr::unordered_map<std::string, std::uint64_t> per_owner{arena.get()};  // kept only under a per-owner cap
  // The sessions of a page not cached yet and their new cache entries, reused from page to page.
  std::vector<session_registry::SessionHandle> unread_sessions;
  std::vector<CachedHolder*> unread_holders;
  std::uint64_t sent = 0;
  // While set, every byte queued for the requester is appended here too (a search whose answer
  // may be kept); the delivery clears it once the answer outgrows `answer_copy_limit`.
  std::string* answer_copy = nullptr;
  std::size_t answer_copy_limit = 0;
  mutable std::uint64_t lines_written = 0;  // diagnostic lines: a kept answer is one without any
  // Told the results sent once the answer ends (see ShareQueryRequest::completed); emptied when told.
  std::function<void(std::uint64_t results)> completed;

  // About a page of holders (a page of results from different users).
  static constexpr std::size_t kHolderArenaFirstBytes = 16384;

  void line(std::string_view text) const;
  // Tells `completed` the results sent, the first time only: called as the end frame is about to
  // be queued, or as the answer ends without one.
  void complete();
};

// The worker state over a moved request (a ShareQueryRequest or a HashFindRequest).
template <class Request>
ShareWorkerState share_worker_state_of(Request& request, ShareWorkerLine write_line) {
  return ShareWorkerState{.requester = std::move(request.requester),
                          .limits = request.limits,
                          .repository = request.repository,
                          .registry = std::move(request.registry),
                          .sink = std::move(request.sink),
                          .write_line = std::move(write_line)};
}

// Reads the presence of every session of `sessions` not yet cached under one hold of the registry
// lock and caches their holders, so that resolving the rows of a page reads the registry once.
void prefetch_share_holders(ShareWorkerState& state, std::span<const session_registry::SessionHandle> sessions);

// The holder of a row of `session` with that file name: the row's session while its user has
// one live session; otherwise the first of the user's live sessions that holds a file of that
// name (read from the share database on the blocking pool once per row), else the row's own
// session. None when the row's session is not online. The holder is the worker's cached one: it
// stays valid as long as `state`.
rt::Awaitable<const ShareHolder*> resolve_share_holder(ShareWorkerState& state, session_registry::SessionHandle session,
                                                       std::string file_name);
// The same holder when it takes no read (the row's session is not online, or its user has one
// live session); nullopt when the user has several live sessions, for resolve_share_holder.
std::optional<const ShareHolder*> share_holder_without_read(ShareWorkerState& state,
                                                            const session_registry::SessionHandle& session);

// Appends bytes queued for the requester to the answer copy while one is kept.
void copy_requester_bytes(ShareWorkerState& state, std::string_view bytes);

// Waits for room in the requester's answer channel and queues the frame while the requester's
// session is still the requester's (always for a remote requester); false when the channel is
// closed or the requester has gone.
rt::Awaitable<bool> deliver_to_requester(ShareWorkerState& state, protocol::Bytes frame);

// The rules every search and hash-find row passes once its holder is known: not the requester
// himself, not both sides firewalled (both addresses known and not 0, both data ports 0), and the
// holder's user below the per-owner cap.
bool share_row_allowed(const ShareWorkerState& state, const ShareHolder& holder);
// The per-owner cap part of those rules alone.
bool share_owner_below_cap(const ShareWorkerState& state, const ShareHolder& holder);

enum class RowDelivery : std::uint8_t { Sent, HolderGone, Closed };
// Waits for room, then queues the frame and counts it only while the holder's session is still
// active (its open flag up; a poisoned registry counts as gone).
rt::Awaitable<RowDelivery> deliver_row(ShareWorkerState& state, const ShareHolder& holder, protocol::Bytes frame);

// Results that passed the row rules and wait to go out together in one write: their frames one
// after another in `bytes`, and for each result its holder and where its frames (the 201, and the
// hash line when the requester takes them) lie in `bytes`.
struct PendingShareRows {
  struct Row {
    const ShareHolder* holder = nullptr;  // the worker's cached holder
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  std::vector<Row> rows;
  std::string bytes;
};

// The end frame that may close a batch: it goes with the rows when `last` (no page follows) or
// once `maximum` results are sent, while the requester's session is still the one that asked.
struct BatchEnd {
  const protocol::Bytes* frame = nullptr;
  bool last = false;
};
enum class BatchDelivery : std::uint8_t { Sent, Ended, Closed };

// Sends the waiting rows (and the end frame, as `end` says) as one item of the answer channel
// under one send permit, so that the requester's session writes them at once. Under that permit
// each row, in order, is taken only while fewer than `maximum` results were sent, its owner is
// below the per-owner cap and its holder's session is still active; the taken rows are counted as
// deliver_row counts them. Empties `pending`. Ended when the end frame went with them, Closed when
// the channel is closed.
rt::Awaitable<BatchDelivery> deliver_row_batch(ShareWorkerState& state, PendingShareRows& pending,
                                               std::uint64_t maximum, const BatchEnd& end);

// The requester's worker place (none configured: an empty permit at once); none when the wait ran
// out, with the request's line written.
rt::Awaitable<std::optional<ShareWorkerPermit>> take_share_worker_place(ShareWorkerState& state,
                                                                        std::shared_ptr<ShareWorkerPermits> permits,
                                                                        std::uint16_t message_type);

// The number of results a search may send: its MAX_RESULTS within the result ceiling, else the
// default.
std::uint64_t search_result_maximum(const SearchTerms& split, const ShareQueryLimits& limits);
// Whether the repository's name filter shows, without a read, that no file name holds some
// FILENAME CONTAINS group of the (expanded) search, so that every page would be empty. Only for
// a search the database would run without a failure line: storage still healthy, and terms a
// statement can be built over.
bool search_matches_nothing(const ShareRepository& repository, std::span<const protocol::SearchClause> terms);

// A local requester's results go out several to a channel item, which its session writes at once,
// up to about this many bytes (a search of 100 results is one write with its 202); a remote
// requester's path takes them one frame to an item.
inline constexpr std::size_t kSearchBatchBytes = 16384;

// The end frame of a browse for the requester; one that could not be built gives the line `code`
// with its error instead.
rt::Awaitable<void> deliver_share_end_frame(ShareWorkerState& state,
                                            std::expected<protocol::Bytes, ShareFrameError> frame,
                                            std::string_view code);

// The browse of one user's list (211): its entries as they are read, in batches for a local
// requester, then the 213 end frame (with the browsed user's address when it is shown).
rt::Awaitable<void> run_browse_path(ShareWorkerState& state, std::string user_name);

// The search and browse worker. `write_line` may be empty.
rt::Awaitable<void> run_share_query_worker(ShareQueryRequest request, ShareWorkerLine write_line = {});
// Owns the moved request while it runs (the form the spawner uses).
rt::Awaitable<void> run_share_query_worker_task(std::shared_ptr<ShareQueryRequest> request,
                                                ShareWorkerLine write_line = {});

// The NCP hash-find worker.
rt::Awaitable<void> run_ncp_hash_find_worker(HashFindRequest request, ShareWorkerLine write_line = {});

}  // namespace korvane::shares
