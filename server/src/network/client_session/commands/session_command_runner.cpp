#include "network/client_session/commands/session_command_runner.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace korvane::open_nap_session {
namespace {

// With a grant the command runs inside a scope that holds it, of `pool` (one of the runner's,
// which the frame keeps); without one it runs outside any slot (a null scope), as a command the
// pump runs at once does.
rt::Awaitable<void> run_beside_session(std::shared_ptr<const SessionCommandRunner> runner, SessionCommand command,
                                       const handler_slot::HandlerSlots* pool,
                                       std::optional<handler_slot::HandlerSlotGrant> grant) {
  std::optional<handler_slot::HandlerSlotScope> scope;
  if (grant) scope.emplace(*pool, std::move(*grant));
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
  return try_start_from(runner, where, command, &SessionCommandRunner::slots);
}

bool SessionCommandTasks::try_start_login(const std::shared_ptr<const SessionCommandRunner>& runner,
                                          const boost::asio::any_io_executor& where, SessionCommand& command) {
  return try_start_from(runner, where, command, &SessionCommandRunner::login_slots);
}

bool SessionCommandTasks::try_start_from(const std::shared_ptr<const SessionCommandRunner>& runner,
                                         const boost::asio::any_io_executor& where, SessionCommand& command,
                                         handler_slot::HandlerSlots SessionCommandRunner::*pool) {
  if (!runner || !runner->execute) return false;
  const handler_slot::HandlerSlots& slots = (*runner).*pool;
  auto grant = slots.try_acquire();
  if (!grant) return false;
  start(runner, where, command, &slots, std::move(*grant));
  return true;
}

void SessionCommandTasks::start_login_in_slot(const std::shared_ptr<const SessionCommandRunner>& runner,
                                              const boost::asio::any_io_executor& where, SessionCommand& command,
                                              handler_slot::HandlerSlotGrant grant) {
  start(runner, where, command, &runner->login_slots, std::move(grant));
}

bool SessionCommandTasks::start_without_slot(const std::shared_ptr<const SessionCommandRunner>& runner,
                                             const boost::asio::any_io_executor& where, SessionCommand& command) {
  if (!runner || !runner->execute) return false;
  start(runner, where, command, nullptr, std::nullopt);
  return true;
}

void SessionCommandTasks::start(const std::shared_ptr<const SessionCommandRunner>& runner,
                                const boost::asio::any_io_executor& where, SessionCommand& command,
                                const handler_slot::HandlerSlots* pool,
                                std::optional<handler_slot::HandlerSlotGrant> grant) {
  drop_ended();
  auto body = run_beside_session(runner, std::move(command), pool, std::move(grant));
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
