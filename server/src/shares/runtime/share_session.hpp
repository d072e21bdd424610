#pragma once
// A client session's share session: what the login hands to the client session when the share
// runtime runs. It may change the share database only while it holds its entry in the runtime's
// session table. Ending it (end_share_session) removes the entry, discards the spool and, when
// there was a spool, asks the writer to remove the session's rows; dropping it without that does
// the same without anybody waiting (abandon_share_session). Every operation here is for the session's own task.
// The spool is made by the session's first share work (a token or a spooled change), so a
// session that never shares holds none; until then every wait on it ends at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "shares/runtime/share_spool.hpp"
#include "shares/runtime/share_writer_queue.hpp"

namespace korvane::shares {

class ShareSession : public std::enable_shared_from_this<ShareSession> {
 public:
  ShareSession(rt::IoContextRef where, std::shared_ptr<const ShareWriterHandle> writer, std::string owner_key,
               SessionHandle session, ShareSpoolSettings spool_settings);
  ShareSession(const ShareSession&) = delete;
  ShareSession& operator=(const ShareSession&) = delete;
  // Abandons the session when it is still registered.
  ~ShareSession();

  const SessionHandle& session() const { return session_; }
  const std::string& owner_key() const { return owner_key_; }
  const ShareWriterHandle& writer() const { return *writer_; }
  // The spool once the session's first share work made it; none before.
  std::shared_ptr<ShareSpool> spool() const;
  bool registered() const { return registered_; }
  rt::IoContextRef where() const { return where_; }

 private:
  friend std::expected<bool, ShareError> end_share_session(ShareSession& session);
  friend void abandon_share_session(ShareSession& session);
  friend SpoolToken take_share_token(const ShareSession& session, bool counted);
  friend std::expected<void, ShareError> spool_share_command(ShareSession& session, ShareMutation mutation,
                                                             std::optional<SpoolToken> token);
  friend class ShareSpoolHold;
  // Steps shared by the end and the abandon: leave the table, discard the spool. True when the
  // session had a spool, i.e. may have rows for the writer to remove.
  bool withdraw();
  // The spool, made (and recorded in the session table) at the first call; a spool made while
  // a hold lives starts with its gate closed.
  std::shared_ptr<ShareSpool> spool_for_work() const;
  void hold_spool() const;
  void release_spool_hold() const;

  rt::IoContextRef where_;
  std::shared_ptr<const ShareWriterHandle> writer_;  // shared by the sessions of one runtime
  std::string owner_key_;
  SessionHandle session_;
  ShareSpoolSettings spool_settings_;
  // The spool and the holds on it are made and changed from the session's task, its commands
  // and the login, which may run on other threads.
  mutable std::mutex spool_mutex_;
  mutable std::shared_ptr<ShareSpool> spool_;
  mutable int spool_holds_ = 0;
  bool registered_ = true;
};

// Keeps the session's spool from writing rows while it lives (the gate of a spool made
// meanwhile starts closed); dropping it opens the gate and flushes.
class ShareSpoolHold {
 public:
  explicit ShareSpoolHold(std::shared_ptr<const ShareSession> session);
  ShareSpoolHold(ShareSpoolHold&&) noexcept = default;
  ShareSpoolHold& operator=(ShareSpoolHold&&) = delete;
  ~ShareSpoolHold();

 private:
  std::shared_ptr<const ShareSession> session_;
};

// How the login opens a share session: its spool delay and the items per row-write chunk.
struct ShareSessionOptions {
  std::optional<std::chrono::milliseconds> spool_delay;  // none: not spooled
  std::size_t chunk_size = 1000;
};

// Checks that the writer takes work and registers the session (its spool comes with its first
// share work). `owner_key` is the lower-cased user name. SessionStale when a newer or equal
// generation is registered. The sessions of one runtime share one copy of its writer handle;
// the first form makes the session a copy of its own.
[[nodiscard]] std::expected<std::shared_ptr<ShareSession>, ShareError> open_share_session(
    rt::IoContextRef where, const ShareWriterHandle& writer, std::string owner_key, const SessionHandle& session,
    const ShareSessionOptions& options);
[[nodiscard]] std::expected<std::shared_ptr<ShareSession>, ShareError> open_share_session(
    rt::IoContextRef where, std::shared_ptr<const ShareWriterHandle> writer, std::string owner_key,
    const SessionHandle& session, const ShareSessionOptions& options);

// True when a cleanup went to the writer; false when there was nothing to do (ended before, or
// never any share work, so no spool and no rows) or the runtime is closing. Does not wait for the writer: a detached task reports a failed cleanup
// with "KORVANE_SHARE_SESSION_CLEANUP_FAILED error_id=<id>".
[[nodiscard]] std::expected<bool, ShareError> end_share_session(ShareSession& session);
// What dropping a still-registered session does (nothing for the writer without a spool); a
// failed submit writes
// "KORVANE_SHARE_ABANDONED_CLEANUP_FAILED error_id=<id>".
void abandon_share_session(ShareSession& session);

// The writer's health as the session sees it: none while healthy.
std::optional<ShareStorageFailure> share_writer_health(const ShareSession& session);

// Starts writing whatever the spool holds and answers the flush number that covers every
// command submitted so far; 0 when the session has no spool. Never fails.
std::uint64_t submitted_share_target(ShareSession& session);
// Until the flush number `target` had its admission answered (the first half of the share-done
// wait); the failure's error id, or none.
[[nodiscard]] rt::Awaitable<std::expected<void, std::string>> wait_share_applied(std::shared_ptr<ShareSession> session,
                                                                                 std::uint64_t target);
// Until nothing spooled is left to admit; the last admission failure's id, if any.
[[nodiscard]] rt::Awaitable<std::expected<void, std::string>> settle_share_session(
    std::shared_ptr<ShareSession> session);
// The session's counted files and their total size, asked of the writer (the second half).
[[nodiscard]] rt::Awaitable<std::expected<ShareSessionTotals, ShareError>> read_share_totals(
    std::shared_ptr<ShareSession> session);

// A token for one item of share work the session takes in; the spool releases it once the
// flush that takes the work has ended. `counted`: the work is not yet handed to the spool.
SpoolToken take_share_token(const ShareSession& session, bool counted);
// Flushes the spool and waits until every token of the session is released. Never fails.
rt::Awaitable<void> wait_share_commands_idle(std::shared_ptr<ShareSession> session);
// Waits until the spool has room for another share frame; the command pump calls it before it
// takes the next share frame of the session.
rt::Awaitable<void> wait_share_spool_room(std::shared_ptr<ShareSession> session);
// Hands one share-list change to the spool; the token (when given) is handed over with it or,
// when the change is refused, released.
[[nodiscard]] std::expected<void, ShareError> spool_share_command(ShareSession& session, ShareMutation mutation,
                                                                  std::optional<SpoolToken> token);
// Keeps the spool from writing rows while the login sets the session up.
ShareSpoolHold hold_share_spool(const ShareSession& session);

// The hash operations on the session's attached files, each answered by the writer.
// One status per entry, in entry order: 0 attached, 1 not found, 2 size mismatch.
[[nodiscard]] rt::Awaitable<std::expected<std::vector<share_writer::RootStatus>, ShareError>> attach_share_roots(
    std::shared_ptr<ShareSession> session, std::vector<share_writer::RootEntry> entries);
// A file the session attached by its root, chosen with the seed; none when there is none.
[[nodiscard]] rt::Awaitable<std::expected<std::optional<share_writer::RootPicked>, ShareError>> pick_proof_target(
    std::shared_ptr<ShareSession> session, std::uint64_t seed);
// Whether a file the session attached with that root was removed, with its share entries.
[[nodiscard]] rt::Awaitable<std::expected<bool, ShareError>> remove_by_root(std::shared_ptr<ShareSession> session,
                                                                           share_writer::ContentRoot root);

}  // namespace korvane::shares
