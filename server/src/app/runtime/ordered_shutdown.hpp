#pragma once
// The ordered shutdown of a running service: the begin-shutdown signals, the link notice, the
// configured links (one common deadline), the auxiliary listeners' stop, the server links (each
// within the link time limit), the session registry, the auxiliary listeners, the share
// writer, the share store, the operation store, the share temp root and the channel-log
// flush. No step stops the shutdown: a failing step writes one line and the next runs. Absent
// members are skipped.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rt/awaitable.hpp"
#include "app/runtime/runtime_bindings.hpp"
#include "app/runtime/service_record.hpp"

namespace korvane::runtime_bootstrap {

inline constexpr auto kConfiguredLinksDeadline = std::chrono::seconds(60);

struct ShutdownOptions {
  ShutdownBindings bindings;
  std::chrono::steady_clock::duration configured_links_limit = kConfiguredLinksDeadline;
  std::function<void(std::string_view line)> write_line;  // standard error when empty
};

// The registry error text of the transfer-totals save that could not be told from a failed
// blocking task.
inline constexpr std::string_view kTransferTotalsNotPersisted = "session transfer counters could not be persisted";

// Sets the links shutdown watch, then under the link-state lock the shutting-down flag and the
// stop watch of every connected link, then asks the share runtime to stop.
rt::Awaitable<void> signal_runtime_shutdown(OpenNapService service, ShutdownOptions options);

// Every step in order; the result is the outcome of the transfer-totals save: none, or the
// registry error text.
//
// The server links are not awaited under the link-state lock: a link ends by withdrawing
// itself, which takes that lock, so waiting for it while holding the lock would stall every
// link for its whole time limit and abort it mid-withdrawal. Under the lock the shutdown sets
// the flag (which keeps new links out), takes the entries out and raises their stop watches;
// it then waits for each outside the lock, within the limit, and aborts what outlives it.
rt::Awaitable<std::optional<std::string>> shutdown_server_runtime(OpenNapService service, ShutdownOptions options);

}  // namespace korvane::runtime_bootstrap
