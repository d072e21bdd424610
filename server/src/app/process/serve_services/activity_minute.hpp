#pragma once
// The minute roll-over of the activity counters: every 60 seconds each counter's minute in
// progress becomes its last minute, is added to its total and appended to its day of history.
// The serve sequence starts the ticker as a task; the roll-over itself is plain code.

#include <chrono>
#include <cstdint>
#include <memory>

#include "state/observability/counters/activity_counters.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::lib {

inline constexpr auto kActivityMinute = std::chrono::seconds(60);

// The start of the minute before the one holding `unix_seconds`: floor(s / 60) * 60 - 60.
std::int64_t previous_minute_start(std::int64_t unix_seconds);

// Takes the counter's minute in progress (to zero, atomically, so that no increment is lost or
// counted twice), stores it as the last minute, adds it to the total (stopping at the largest
// 64-bit value), appends (previous minute start, count) to the history and drops the oldest
// entries beyond one day. Never fails; a poisoned history lock is used as it is.
void roll_activity_minute(observability::ActivityCounter& counter, std::int64_t now_unix_seconds);
void roll_activity_minute(observability::ActivityCounter& counter);

// Rolls all six counters in their order every `period`, the first time one period after the
// start. A late tick rolls once and the next comes one period after it: a stall is never made
// up for with a burst. Runs until the task is cancelled.
rt::Awaitable<void> run_activity_minute_ticker(std::shared_ptr<observability::ActivityCounters> counters,
                                               std::chrono::steady_clock::duration period = kActivityMinute);

}  // namespace korvane::lib
