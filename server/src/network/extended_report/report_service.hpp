#pragma once
// The extended report's TCP service: one listener task per address, each answering every
// connection with the rendered report and closing it; one writer task per connection. The
// service stops when its shutdown request is raised or its setter is dropped: listeners close
// their sockets, writers waiting after their write close at once. Started by the serve
// sequence when the report is enabled.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "network/extended_report/report_plan.hpp"
#include "network/extended_report/report_rows.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "base/os_signal/shutdown_request.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::extended_report {

inline constexpr std::string_view kBindFailedPrefix = "KORVANE_EXTENDED_REPORT_DEGRADED bind address=";

// The running service: its plan, the listeners' join handles in address order, and the setter
// that stops it (dropping the handle stops it too).
struct ExtendedReportHandle {
  ExtendedReportPlan plan;
  std::vector<rt::JoinHandle<void>> listeners;
  os_signal::ShutdownSetter stop;
};

// Creates the stop request and spawns the listeners of the plan.
ExtendedReportHandle start_extended_report(rt::IoContextRef where, ExtendedReportPlan plan,
                                           std::shared_ptr<ExtendedReportRowProvider> provider);

// One run_extended_report_listener task per address, in address order.
std::vector<rt::JoinHandle<void>> spawn_extended_report_listeners(
    rt::IoContextRef where, std::span<const open_nap_settings::ListenerEndpoint> addresses, bool hide,
    std::shared_ptr<ExtendedReportRowProvider> provider, const os_signal::ShutdownWaiter& shutdown);

// Binds the address (a failure writes the bind line and ends the task) and accepts until the
// shutdown. Each connection waits for the rows, gets the report encoded in CP932 from a writer
// task of its own, and the next connection is accepted. Nothing a client sends is read.
rt::Awaitable<void> run_extended_report_listener(open_nap_settings::ListenerEndpoint address, bool hide,
                                                 std::shared_ptr<ExtendedReportRowProvider> provider,
                                                 os_signal::ShutdownWaiter shutdown);

// Writes every byte, then keeps the connection open for up to 2 seconds (less when the
// shutdown comes) and closes it. A failed write closes it at once.
rt::Awaitable<void> serve_extended_report_connection(boost::asio::ip::tcp::socket socket, std::string bytes,
                                                     os_signal::ShutdownWaiter shutdown);

}  // namespace korvane::extended_report
