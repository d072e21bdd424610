#pragma once
// The share spool of one share session: the session's share commands collect here and go to the
// writer as one admission (AdmitShares) followed by row writes in chunks (ApplyShares). A flush
// starts after the spool delay without new commands, at once when a chunk's worth of items is
// spooled, at the latest three delays after the oldest spooled command, and when somebody waits
// for the session's commands. One flush runs at a time; commands that arrive meanwhile wait for
// the next. While a flush runs (or the gate is closed) and the spool holds more than four
// chunks, the session's command pump waits for room (wait_share_spool_room) before it takes the
// next share frame, so a client that keeps sending is never buffered without bound.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/notify.hpp"
#include "rt/tasks/time.hpp"
#include "shares/runtime/share_writer_queue.hpp"

namespace korvane::shares {

class ShareSpool;

// What a flush has done so far, for the waits.
struct SpoolStatus {
  std::optional<std::string> last_error;  // error id of the last flush whose admission failed
  std::uint64_t requested = 0;            // flushes started
  std::uint64_t completed = 0;            // highest flush whose admission was answered
  bool dirty = false;                     // commands spooled since the last flush started
  bool flushing = false;
};

// One item of pending share work of a session. While it lives the spool's pending count holds
// it; while its counted flag is set the in-hand count holds it too. Handing it to the spool
// clears the flag; the spool keeps it until the flush that takes its commands ends.
class SpoolToken {
 public:
  SpoolToken(std::shared_ptr<ShareSpool> spool, bool counted);
  SpoolToken(SpoolToken&& other) noexcept;
  SpoolToken& operator=(SpoolToken&&) = delete;
  ~SpoolToken();

 private:
  friend class ShareSpool;
  std::shared_ptr<ShareSpool> spool_;
  bool counted_ = false;
};

// A share-list change as the session hands it to the spool.
struct AddOneShare {
  share_writer::AddShare share;
};
struct AddSeveralShares {
  std::vector<share_writer::AddShare> shares;  // each share's counted flag is set from `counted`
  bool counted = true;
};
struct RemoveOneShare {
  std::string name;
};
struct RemoveEveryShare {};
using ShareMutation = std::variant<AddOneShare, AddSeveralShares, RemoveOneShare, RemoveEveryShare>;

struct ShareSpoolSettings {
  std::optional<std::chrono::milliseconds> delay;  // none: the session is not spooled
  std::size_t chunk_size = 1000;                   // items per ApplyShares, at least 1
  std::size_t room_chunks = 4;                     // chunks a spool may hold while a flush runs
};

class ShareSpool : public std::enable_shared_from_this<ShareSpool> {
 public:
  ShareSpool(rt::IoContextRef where, ShareWriterHandle writer, std::string owner_key, SessionHandle session,
             ShareSpoolSettings settings);

  bool spooled() const { return settings_.delay.has_value(); }
  std::uint64_t pending_count() const { return pending_.load(std::memory_order_acquire); }
  std::uint64_t in_hand_count() const { return in_hand_.load(std::memory_order_acquire); }
  SpoolStatus status() const;
  std::size_t spooled_items() const;
  const ShareSpoolSettings& settings() const { return settings_; }

  // Appends the mutation's items (a remove-all first drops everything spooled). Refused when the
  // writer is unhealthy or the session stale: nothing is spooled and the token is released.
  [[nodiscard]] std::expected<void, ShareError> spool(ShareMutation mutation, std::optional<SpoolToken> token);
  // Starts a flush at once, or asks for one after the running flush.
  void flush_now();
  // Starts a flush and answers the flush number that covers every command spooled so far.
  std::uint64_t submitted_target();
  // Drops every spooled command, releases every held token and opens the gate.
  void discard();

  // Until `target` flushes had their admission answered; the failure id when one failed;
  // "share-spool-closed" never happens here, as the spool outlives its waiters.
  [[nodiscard]] rt::Awaitable<std::expected<void, std::string>> wait_for_generation(std::uint64_t target);
  // Until nothing is left to admit; the last admission failure, if any.
  [[nodiscard]] rt::Awaitable<std::expected<void, std::string>> settle();
  // Flushes and waits until every token is released.
  rt::Awaitable<void> flush_and_wait_idle();
  // Until the spool has room for another share frame (see the header's first lines).
  rt::Awaitable<void> wait_for_room();

  // The gate: while closed, the delay leaves items spooled and a flush waits before its rows.
  void close_gate();
  void open_gate();

 private:
  friend class SpoolToken;
  struct State {
    std::vector<share_writer::SpoolItem> items;
    std::vector<SpoolToken> held;
    std::optional<rt::Clock::time_point> last_command;
    std::optional<rt::Clock::time_point> oldest_command;
    bool delay_scheduled = false;
    bool flush_running = false;
    bool flush_requested = false;
    bool gate_open = true;
    SpoolStatus status;
  };

  // What a step under the lock decided to start; started after the lock is released, since a
  // task may begin to run at once on the starting thread.
  struct Starts {
    std::shared_ptr<const share_writer::SpoolChunk> items;
    std::uint64_t generation = 0;
    std::vector<SpoolToken> tokens;
    bool flush = false;
    bool delay = false;
  };
  void flush_locked(State& state, Starts& starts);
  void schedule_delay_locked(State& state, Starts& starts);
  void launch(Starts starts);
  bool has_room_locked(const State& state) const;
  rt::Awaitable<void> run_delay();
  rt::Awaitable<void> run_flush(std::shared_ptr<const share_writer::SpoolChunk> items, std::uint64_t generation,
                                std::vector<SpoolToken> tokens);
  void finish_flush(const std::expected<void, ShareError>& result, std::vector<SpoolToken> tokens);
  void release_token(bool counted);

  rt::IoContextRef where_;
  ShareWriterHandle writer_;
  std::string owner_key_;
  SessionHandle session_;
  ShareSpoolSettings settings_;
  std::atomic<std::uint64_t> pending_{0};
  std::atomic<std::uint64_t> in_hand_{0};
  rt::Notify idle_;     // the pending count reached 0
  rt::Notify changed_;  // status, gate or room changed
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace korvane::shares
