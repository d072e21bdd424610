#include "network/client_session/commands/session_command_runner.hpp"

#include <algorithm>
#include <cstdint>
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

struct SessionCommandTasks::Reaper final : rt::detail::TaskListener {
  explicit Reaper(SessionCommandTasks& tasks) : owner(&tasks) {}
  // The task already counts as finished; its handle goes with the others that ended. Run on the
  // session's strand, so never beside the owner's own use of the list.
  void task_finished(std::uint64_t /*key*/) noexcept override {
    if (owner != nullptr) owner->reap();
  }
  SessionCommandTasks* owner;  // none once the owner is gone or finishing
};

SessionCommandTasks::~SessionCommandTasks() {
  drop_reaper();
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
  if (!reaper_) reaper_ = std::make_shared<Reaper>(*this);
  auto body = run_beside_session(runner, std::move(command), pool, std::move(grant));
  // Pushed once started: a task that ends at once was reaped before its handle joined the list,
  // and goes at the next reap.
  tasks_.push_back(rt::spawn_beside(where, std::move(body), reaper_));
}

void SessionCommandTasks::drop_ended() {
  std::erase_if(tasks_, [](const rt::JoinHandle<void>& task) { return task.is_finished(); });
}

void SessionCommandTasks::reap() {
  drop_ended();
  if (!tasks_.empty()) return;
  std::vector<rt::JoinHandle<void>>().swap(tasks_);
  drop_reaper();
}

void SessionCommandTasks::drop_reaper() {
  if (reaper_) reaper_->owner = nullptr;
  reaper_.reset();
}

rt::Awaitable<void> SessionCommandTasks::finish() {
  // The list is walked across waits: nothing is let go of meanwhile.
  drop_reaper();
  for (auto& task : tasks_) {
    if (!task.valid()) continue;
    (void)co_await task.join();
  }
  tasks_.clear();
}

}  // namespace korvane::open_nap_session
