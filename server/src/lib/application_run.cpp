#include "lib/application_run.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "lib/command_line.hpp"
#include "lib/data_root/data_root_preparation.hpp"
#include "lib/data_root/data_root_layout.hpp"
#include "lib/os_text.hpp"
#include "lib/serve_services/activity_minute.hpp"
#include "os_signal/serve_wait.hpp"
#include "os_signal/shutdown_request.hpp"
#include "os_signal/termination_signals.hpp"
#include "db/main_checkpoint.hpp"
#include "db/main_database.hpp"
#include "db/schema/open_main_database.hpp"
#include "rt/blocking.hpp"

namespace korvane::lib {

rt::Awaitable<int> run_application(ServeArguments arguments) {
  // The lock wait sleeps up to about 5 seconds: blocking work.
  auto prepare = [given = arguments.data_root] { return prepare_data_root(given); };
  auto prepared = co_await rt::run_blocking(std::move(prepare));
  if (!prepared) co_return print_data_root_error(prepared.error());

  auto open = [path = prepared->data_root / kMainDatabaseFileName] { return db::schema::open_main_database(path); };
  auto database = co_await rt::run_blocking(std::move(open));
  if (!database) {
    write_stderr_line("failed to open persistent storage: " + database.error().message());
    co_return kExitFailure;
  }

  // The waiting side exists from here on, so a signal that arrives before the wait begins is
  // kept, not refused.
  auto [shutdown_setter, shutdown_waiter] = os_signal::make_shutdown_request();
  auto executor = co_await boost::asio::this_coro::executor;
  auto signal_task = rt::spawn(executor, os_signal::watch_termination_signals(
                                             os_signal::install_termination_signals(executor), shutdown_setter));
  write_stderr_line(version_line());

  // The activity counters of this run; the counting sites and the statistics join them as the
  // services are wired in.
  auto activity = std::make_shared<observability::ActivityCounters>();
  auto activity_ticker = rt::spawn(executor, run_activity_minute_ticker(activity));

  // Its one outcome is that a shutdown was requested.
  (void)co_await os_signal::wait_for_serve_end(shutdown_waiter);

  // Both tasks were aborted: their join says Cancelled (or how they ended just before), and
  // the exit goes on either way.
  activity_ticker.abort();
  (void)co_await activity_ticker.join();
  signal_task.abort();
  (void)co_await signal_task.join();
  auto checkpoint = [database = *database] { db::checkpoint_main_database(database, "exit"); };
  co_await rt::run_blocking(std::move(checkpoint));
  co_return kExitSuccess;
}

}  // namespace korvane::lib
