#pragma once
// The combined query rate limit of searches and hash finds: each session's share queries are
// counted in a 60-second window that starts with its first query; a query past the per-session
// limit is answered as over the limit (and still counted). Any thread; the table's mutex is held
// only for one admission or one sweep.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "rt/sync/sync.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::user_services {

inline constexpr std::chrono::seconds kShareQueryRateWindow{60};

enum class ShareQueryAdmission : std::uint8_t { Admitted, OverLimit, Unavailable };

struct ShareQueryRateEntry {
  std::chrono::steady_clock::time_point window_start;
  std::uint32_t count = 0;
};

class QueryRateTable {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit QueryRateTable(Clock clock = {});

  // Counts the session's query and answers whether it is within `limit` (0: no limit, and the
  // table is not touched). The caller's own entry is reset when its window has run out; a session
  // new to the table first sweeps out the other expired entries, at most once a second unless the
  // table has doubled since the last sweep, so the table holds about one window of sessions. An
  // expired entry acts exactly like an absent one, so the sweep's schedule changes no answer.
  ShareQueryAdmission admit(const session_registry::SessionHandle& session, std::uint32_t limit);
  // Removes every entry whose window has run out; the number removed.
  std::size_t sweep_expired();
  std::size_t size() const;

  // Marks the table's mutex poisoned, as a holder that failed would.
  void poison_for_test();

 private:
  using EntryMap =
      std::unordered_map<session_registry::SessionHandle, ShareQueryRateEntry, session_registry::SessionHandleHash>;
  struct Entries {
    EntryMap map;
    std::chrono::steady_clock::time_point last_sweep{};
    std::size_t size_after_sweep = 0;
  };
  std::chrono::steady_clock::time_point now() const;

  Clock clock_;
  mutable rt::Mutex<Entries> entries_;
};

}  // namespace korvane::user_services
