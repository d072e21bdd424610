#include "network/client_session/commands/session_command_runner.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace korvane::open_nap_session {
namespace {

// With a grant the command runs inside a scope that holds it; without one it runs outside any
// slot (a null scope), as a command the pump runs at once does.
rt::Awaitable<void> run_beside_session(std::shared_ptr<const SessionCommandRunner> runner, SessionCommand command,
                                       std::optional<handler_slot::HandlerSlotGrant> grant) {
  std::optional<handler_slot::HandlerSlotScope> scope;
  if (grant) scope.emplace(runner->slots, std::move(*grant));
  auto execute = runner->execute;
  try {
    co_await execute(std::move(command), scope ? &*scope : nullptr);
  } catch (...) {
    runner->failures->notify_one();
    throw;
  }
}

}  // namespace

SessionCommandTasks::~SessionCommandTasks() {
  for (const auto& task : tasks_) task.abort();
}

bool SessionCommandTasks::try_start(const std::shared_ptr<const SessionCommandRunner>& runner,
                                    const boost::asio::any_io_executor& where, SessionCommand& command) {
  if (!runner || !runner->execute) return false;
  auto grant = runner->slots.try_acquire();
  if (!grant) return false;
  start(runner, where, command, std::move(*grant));
  return true;
}

void SessionCommandTasks::start_in_slot(const std::shared_ptr<const SessionCommandRunner>& runner,
                                        const boost::asio::any_io_executor& where, SessionCommand& command,
                                        handler_slot::HandlerSlotGrant grant) {
  start(runner, where, command, std::move(grant));
}

bool SessionCommandTasks::start_without_slot(const std::shared_ptr<const SessionCommandRunner>& runner,
                                             const boost::asio::any_io_executor& where, SessionCommand& command) {
  if (!runner || !runner->execute) return false;
  start(runner, where, command, std::nullopt);
  return true;
}

void SessionCommandTasks::start(const std::shared_ptr<const SessionCommandRunner>& runner,
                                const boost::asio::any_io_executor& where, SessionCommand& command,
                                std::optional<handler_slot::HandlerSlotGrant> grant) {
  drop_ended();
  auto body = run_beside_session(runner, std::move(command), std::move(grant));
  tasks_.push_back(rt::spawn_beside(where, std::move(body)));
}

void SessionCommandTasks::drop_ended() {
  std::erase_if(tasks_, [](const rt::JoinHandle<void>& task) { return task.is_finished(); });
}

void SessionCommandTasks::reap() {
  drop_ended();
  if (tasks_.empty()) std::vector<rt::JoinHandle<void>>().swap(tasks_);
}

rt::Awaitable<void> SessionCommandTasks::finish() {
  for (auto& task : tasks_) {
    if (!task.valid()) continue;
    (void)co_await task.join();
  }
  tasks_.clear();
}

}  // namespace korvane::open_nap_session
