#pragma once
// Small routines that command execution and the periodic tasks share: the delayed end of the
// process after a restart command, the announcement frame of one recipient, and two word tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::command_replies {

// Ends the process with the exit code and does not return. The serve sequence supplies one that
// stops the stderr tee, flushes the logs and calls std::_Exit; tests supply one that records.
using ProcessEnd = std::function<void(std::uint8_t exit_code)>;

inline constexpr auto kDelayedExitPause = std::chrono::milliseconds(500);

// The task a restart command spawns: waits kDelayedExitPause (so the command's answer goes out),
// then for the given task (the ordered shutdown, whenever there is one) to end, whatever its
// outcome, then ends the process through `end`.
template <class T>
rt::Awaitable<void> run_delayed_exit(std::uint8_t exit_code, std::optional<rt::JoinHandle<T>> task, ProcessEnd end) {
  co_await rt::sleep(kDelayedExitPause);
  if (task && task->valid()) {
    auto outcome = co_await task->join();
    (void)outcome;
  }
  end(exit_code);
}

// Message 628 "<sender> <text>" for one recipient, in its encoding (UTF-8, or strict CP932), the
// text cut at a character boundary to fit the payload limit. None when the sender or the text
// cannot be encoded, when nothing of a non-empty text fits, or when the frame cannot be built.
std::optional<protocol::Bytes> build_announcement_frame(std::string_view sender, std::string_view text, bool utf8,
                                                        std::size_t max_payload);

// Exactly "server" in any ASCII letter case.
bool is_word_server(std::string_view word);
// Exactly "help" in any ASCII letter case.
bool is_word_help(std::string_view word);

}  // namespace korvane::command_replies
