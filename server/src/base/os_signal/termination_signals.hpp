#pragma once
// The termination signals of a serving process: SIGINT and SIGTERM caught from installation
// on, the first one raising the shutdown request. Once installed the handlers stay for the
// rest of the process, so a later signal (a second SIGTERM during the ordered shutdown) neither
// ends the process nor does anything else. Used by the serve sequence.

#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/os_signal/shutdown_request.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::os_signal {

inline constexpr std::string_view kSignalUnavailablePrefix = "KORVANE_TERMINATION_SIGNAL_UNAVAILABLE error=";
inline constexpr std::string_view kSignalStreamEnded = "the termination signal stream ended";

// The installed listeners. The listener object itself is kept by the process until it ends:
// dropping it would give both signals back their default action.
class TerminationSignals {
 public:
  struct Listener;
  explicit TerminationSignals(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
  const std::shared_ptr<Listener>& listener() const { return listener_; }

 private:
  std::shared_ptr<Listener> listener_;
};

// Installs SIGINT, then SIGTERM, on `where`'s io_context; the error of the first installation
// that failed (a SIGINT installed before a failed SIGTERM stays caught, and is ignored).
[[nodiscard]] std::expected<TerminationSignals, std::error_code> install_termination_signals(rt::IoContextRef where);

// The signal task: waits for the first SIGINT or SIGTERM and raises the request (when anybody
// waits on it), or writes the KORVANE_TERMINATION_SIGNAL_UNAVAILABLE line when the listeners
// could not be installed or their stream ended. Acts on the first signal only.
rt::Awaitable<void> watch_termination_signals(std::expected<TerminationSignals, std::error_code> signals,
                                              ShutdownSetter setter);

}  // namespace korvane::os_signal
