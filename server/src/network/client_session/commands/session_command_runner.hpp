#pragma once
// Commands run in the session's own task: for the rows whose hand-over asks for it, a session
// that finds one of its endpoint's handler slots free at once runs the command itself, as a task
// on its own strand, instead of handing it to the endpoint's command pump. The command meets the
// same slot pool, the same execution and the same reply as through the pump; only the thread
// hand-overs to the pump and back are gone; a login takes a slot of a pool of its own instead.
// Built once per listener run, shared with its pump.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "commands/handler_slot/handler_slot.hpp"
#include "network/client_session/commands/command_from_memory.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "network/client_session/commands/session_share_query.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/notify.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::open_nap_session {

struct SessionCommandRunner {
  // Command execution with its session runtime context: each run uses a copy (a clone of the
  // context), as each pump task does.
  std::function<rt::Awaitable<void>(SessionCommand, handler_slot::HandlerSlotScope*)> execute;
  // A search answered from memory on the session's own thread, before any command is built;
  // empty: every search runs as a command.
  AnswerFromMemory answer_from_memory;
  // A command of a row that runs in the session answered from memory before it starts; empty:
  // every such command runs.
  AnswerCommandFromMemory answer_command_from_memory;
  handler_slot::HandlerSlots slots{1};
  // The logins that run beside their sessions at once, a pool apart from the handler slots: a
  // login never waits for the slots that other commands hold, as the pump never makes it wait,
  // and a burst runs only as many at once as this pool holds (a thousand logins started at once
  // leave their freed frames scattered through the heap of the sessions that stay).
  handler_slot::HandlerSlots login_slots{1};
  // Told when a command run here ends by a failure, so the pump ends Failed as it does when one
  // of its own command tasks fails.
  std::shared_ptr<rt::Notify> failures = std::make_shared<rt::Notify>();
};

// The command tasks a session started: awaited before the session's connection is released, so
// the listener's end still waits for every command its sessions started, and aborted when the
// session goes without that (its task aborted), as the pump aborts its own.
class SessionCommandTasks {
 public:
  SessionCommandTasks() = default;
  SessionCommandTasks(const SessionCommandTasks&) = delete;
  SessionCommandTasks& operator=(const SessionCommandTasks&) = delete;
  ~SessionCommandTasks();

  // Starts the command beside the calling session task when a slot is free at once; false (the
  // command untouched) when none is.
  bool try_start(const std::shared_ptr<const SessionCommandRunner>& runner, const boost::asio::any_io_executor& where,
                 SessionCommand& command);
  // The same for a login, in a slot of the runner's login pool.
  bool try_start_login(const std::shared_ptr<const SessionCommandRunner>& runner,
                       const boost::asio::any_io_executor& where, SessionCommand& command);
  // Starts a login beside the calling session task in the login slot it was granted (a login
  // that waited for one).
  void start_login_in_slot(const std::shared_ptr<const SessionCommandRunner>& runner,
                           const boost::asio::any_io_executor& where, SessionCommand& command,
                           handler_slot::HandlerSlotGrant grant);
  // Starts the command beside the calling session task outside any handler slot, as the pump
  // starts one: for a command whose own work is short and in memory and whose store reads, if
  // any, wait on pools of their own (a search). False (the command untouched) when the listener
  // gave no runner.
  bool start_without_slot(const std::shared_ptr<const SessionCommandRunner>& runner,
                          const boost::asio::any_io_executor& where, SessionCommand& command);
  // Lets go of the tasks that have ended (their outcomes, which finish() would drop unread, go
  // with them), and of the list's room when none runs: a session reaps before it idles, so an
  // idle session holds no ended command's task. The running ones stay for finish(), and a task
  // on the session's strand is let go of as it ends (a login ends after its session took the
  // answer and went idle: its task would stay until the session's next turn).
  void reap();
  // Waits for every task started.
  rt::Awaitable<void> finish();
  // Whether a task started here is still held: running, or ended and not yet let go of.
  bool holds_tasks() const { return !tasks_.empty(); }

 private:
  // The command started in a slot of the runner's `pool` when one is free at once.
  bool try_start_from(const std::shared_ptr<const SessionCommandRunner>& runner,
                      const boost::asio::any_io_executor& where, SessionCommand& command,
                      handler_slot::HandlerSlots SessionCommandRunner::*pool);
  // With a grant, the command runs inside a scope of `pool`, the runner's pool it came from.
  void start(const std::shared_ptr<const SessionCommandRunner>& runner, const boost::asio::any_io_executor& where,
             SessionCommand& command, const handler_slot::HandlerSlots* pool,
             std::optional<handler_slot::HandlerSlotGrant> grant);
  void drop_ended();
  // Tells the listener the list is gone (a task that ends later reaps nothing) and lets go of it.
  void drop_reaper();

  // Told on the session's strand as each of its tasks ends; made with the first task and let
  // go of once none is left.
  struct Reaper;
  std::vector<rt::JoinHandle<void>> tasks_;
  std::shared_ptr<Reaper> reaper_;
};

}  // namespace korvane::open_nap_session
