#pragma once
// The online rates of registered accounts (user_online_rates): at start-up every row is brought
// forward to the last minute the previous process is known to have run and marked offline; from
// then on one recorder task applies each login and logout of a registered account, in order, one
// transaction per event on the blocking pool. Logins and logouts reach it through a bounded queue
// that the user lifecycle path fills without waiting.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "rt/awaitable.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::online_rates {

// One change of an account's online state.
struct OnlineRateEvent {
  std::array<std::uint8_t, 16> user_id{};
  std::int64_t at = 0;  // Unix seconds of the login or logout
  bool online = false;
  friend bool operator==(const OnlineRateEvent&, const OnlineRateEvent&) = default;
};

using OnlineRateSender = rt::mpsc::Sender<OnlineRateEvent>;
using OnlineRateReceiver = rt::mpsc::Receiver<OnlineRateEvent>;

// The start-up close step at `now`: every row brought forward to the end of the newest one-minute
// metric bucket (not past now, never before its own time; a row is left at its own time when no
// such bucket exists), marked offline and stamped max(now, that time), in one transaction. The
// count of rows that were online. Blocking.
[[nodiscard]] std::expected<std::uint64_t, db::StoreError> close_online_rates(const db::MainDatabase& database,
                                                                            std::int64_t now);

// Applies one event in its own transaction: a row older than the event is brought forward under
// its stored state and takes the event's state and time; an event older than the row changes
// nothing; without a row, one is made (rate 0) for an account with a present registration only.
// Blocking.
[[nodiscard]] std::expected<void, db::StoreError> record_online_rate(const db::MainDatabase& database,
                                                                   const OnlineRateEvent& event);

// Applies the queue's events one after the other until every sender is gone and the queue is
// empty. A failed event is written as its degraded line and dropped.
rt::Awaitable<void> run_online_rate_recorder(OnlineRateReceiver events, db::MainDatabase database);

// The close step at the current time, then the queue of `capacity` places and its recorder task
// (detached, on `where`): the queue's sender. None when the close step failed (its line written):
// the server then records no online rates.
rt::Awaitable<std::optional<OnlineRateSender>> start_online_rate_recorder(db::MainDatabase database,
                                                                         std::uint64_t capacity,
                                                                         rt::IoContextRef where);

// Unix seconds of the clock, 0 before 1970.
std::int64_t online_rate_clock_now();

}  // namespace korvane::online_rates
