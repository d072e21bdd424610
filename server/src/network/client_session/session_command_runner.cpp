#include "network/client_session/session_command_runner.hpp"

#include <algorithm>
#include <utility>

namespace korvane::open_nap_session {
namespace {

// A failure ends the pump as one of its own command tasks would.
rt::Awaitable<void> execute_noting_failure(const SessionCommandRunner& runner, SessionCommand command,
                                           handler_slot::HandlerSlotScope* scope) {
  auto execute = runner.execute;
  try {
    co_await execute(std::move(command), scope);
  } catch (...) {
    runner.failures->notify_one();
    throw;
  }
}

rt::Awaitable<void> run_beside_session(std::shared_ptr<const SessionCommandRunner> runner, SessionCommand command,
                                       handler_slot::HandlerSlotGrant grant) {
  handler_slot::HandlerSlotScope scope(runner->slots, std::move(grant));
  co_await execute_noting_failure(*runner, std::move(command), &scope);
}

rt::Awaitable<void> run_unslotted_beside_session(std::shared_ptr<const SessionCommandRunner> runner,
                                                 SessionCommand command) {
  co_await execute_noting_failure(*runner, std::move(command), nullptr);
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
  std::erase_if(tasks_, [](const rt::JoinHandle<void>& task) { return task.is_finished(); });
  auto body = run_beside_session(runner, std::move(command), std::move(*grant));
  tasks_.push_back(rt::spawn_beside(where, std::move(body)));
  return true;
}

bool SessionCommandTasks::start_unslotted(const std::shared_ptr<const SessionCommandRunner>& runner,
                                          const boost::asio::any_io_executor& where, SessionCommand& command) {
  if (!runner || !runner->execute) return false;
  std::erase_if(tasks_, [](const rt::JoinHandle<void>& task) { return task.is_finished(); });
  tasks_.push_back(rt::spawn_beside(where, run_unslotted_beside_session(runner, std::move(command))));
  return true;
}

rt::Awaitable<void> SessionCommandTasks::finish() {
  for (auto& task : tasks_) {
    if (!task.valid()) continue;
    (void)co_await task.join();
  }
  tasks_.clear();
}

}  // namespace korvane::open_nap_session
