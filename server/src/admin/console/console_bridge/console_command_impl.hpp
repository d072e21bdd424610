#pragma once
// The template body of run_console_command (console_command.hpp); include that header instead.

#include <exception>
#include <string>

namespace korvane::console_bridge {

template <class T>
rt::Awaitable<std::optional<T>> run_console_command(std::shared_ptr<const command_execution::ExecutionContext> context,
                                                    open_nap_session::SessionCommand command,
                                                    rt::oneshot::Receiver<T> replies, std::string_view route,
                                                    const ConsoleLine& write_line) {
  bool failed = false;
  std::string what;
  try {
    command_execution::ExecutionFrame frame{std::move(context), nullptr, 0};
    auto running = command_execution::execute_session_command(std::move(frame), std::move(command));
    co_await std::move(running);
  } catch (const std::exception& error) {
    failed = true;
    what = error.what();
  } catch (...) {
    failed = true;
    what = "unknown";
  }
  if (failed) {
    write_console_line(write_line, "KORVANE_CONSOLE_COMMAND_FAILED route=" + std::string(route) + " error=" + what);
    co_return std::nullopt;
  }
  // The execution has ended: the value was sent, or the sender is gone.
  auto received = co_await replies.recv();
  if (!received) co_return std::nullopt;
  co_return std::move(*received);
}

}  // namespace korvane::console_bridge
