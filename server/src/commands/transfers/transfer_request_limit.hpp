#pragma once
// The transfer request limit: counts each requester's download requests within a window that
// starts with the first of them; when the count reaches the configured number, the user's
// requests are refused for the block time, and the configured method also asks the caller to
// demote the user to Leech or to ban him. The limiter only decides; callers refuse and act.
// One limiter is shared by every session, link event and the console; its table is one mutex,
// held for one decision and never across a wait. Settings are the live cell, read per call.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "settings/control/live_cells.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::p2p_transfer {

using open_nap_settings::TransferRequestLimit;
using LimitClock = std::chrono::steady_clock;

// The numbers are what the callers see.
enum class TransferRequestVerdict : std::uint8_t { Allowed = 0, Refused = 1, RefusedDemote = 2, RefusedBan = 3 };

struct TransferLimitDecision {
  TransferRequestVerdict verdict = TransferRequestVerdict::Allowed;
  std::uint32_t ban_minutes = 0;  // meaningful with RefusedBan only
  friend bool operator==(const TransferLimitDecision&, const TransferLimitDecision&) = default;
};

class TransferRequestLimiter {
 public:
  explicit TransferRequestLimiter(std::shared_ptr<rt::Mutex<TransferRequestLimit>> settings);

  // exempt: never refused (the window is still kept and counted); counted: this request counts
  // toward the window, otherwise it is only checked against a running block.
  TransferLimitDecision check(std::string_view requester_name, bool exempt, bool counted,
                              LimitClock::time_point now = LimitClock::now());

  // Entries in the table (expired ones stay until a sweep).
  std::size_t tracked_requesters() const;

 private:
  struct RequestWindow {
    LimitClock::time_point window_start;
    std::optional<LimitClock::time_point> blocked_until;
    std::uint32_t count = 0;
  };
  struct Table {
    std::map<std::string, RequestWindow, std::less<>> entries;
    std::optional<LimitClock::time_point> last_sweep;
    std::size_t size_after_sweep = 0;
  };

  TransferRequestLimit read_settings() const;
  // Drops entries that are not blocked and whose window has run out; at most once a second
  // unless the table has doubled since the last sweep (an expired entry acts like an absent one).
  static void sweep(Table& table, LimitClock::time_point now, std::chrono::seconds window);

  std::shared_ptr<rt::Mutex<TransferRequestLimit>> settings_;
  mutable std::mutex table_mutex_;
  Table table_;
};

// The same limit for requesters of guild peers, in a table of its own: keyed by the peer's table
// key (its folded host name) and the folded requester name, so that neither the sender server's
// nor the requester's letter case opens a fresh window. Blocking is the only consequence (a
// guild user is not this server's to demote or ban); the method and ban length are not read.
class GuildRequesterLimiter {
 public:
  explicit GuildRequesterLimiter(std::shared_ptr<rt::Mutex<TransferRequestLimit>> settings);

  // True: allowed. counted: the request counts toward the window; otherwise it is only checked
  // against a running block.
  bool check(std::string_view peer_key, std::string_view requester_name, bool counted,
             LimitClock::time_point now = LimitClock::now());

  std::size_t tracked_requesters() const { return windows_.tracked_requesters(); }

 private:
  TransferRequestLimiter windows_;
};

}  // namespace korvane::p2p_transfer
