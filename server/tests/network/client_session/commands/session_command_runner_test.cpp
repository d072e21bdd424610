// Commands a session runs itself: only with a handler slot free at once (the command left
// untouched otherwise), on the session's own strand and holding that slot while it runs; a
// failure told to the pump; the session's end awaiting what it started, and its record's end
// aborting what is still running, also after a reap; a command that ends after the reap let go
// of as it ends; the login started beside the session with no slot.
#include "network/client_session/commands/session_command_runner.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <stdexcept>

#include "rt/runtime/blocking.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

rt::Awaitable<void> settle_runner() {
  for (int i = 0; i < 30; ++i) co_await asio::post(asio::use_awaitable);
}

// What the fake execution saw of one command, and the wait it ends with.
struct RunnerRun {
  bool started = false;
  bool same_strand = false;
  std::uint64_t free_slots_inside = 99;
  bool aborted = false;
  std::optional<rt::oneshot::Sender<bool>> release;  // true: end; false: throw
  std::optional<rt::oneshot::Receiver<bool>> wait;
  RunnerRun() {
    auto [tx, rx] = rt::oneshot::channel<bool>();
    release.emplace(std::move(tx));
    wait.emplace(std::move(rx));
  }
};

std::shared_ptr<SessionCommandRunner> runner_for(std::shared_ptr<RunnerRun> run, asio::any_io_executor session) {
  auto runner = std::make_shared<SessionCommandRunner>();
  auto slots = runner->slots;
  runner->execute = [run, session, slots](SessionCommand command,
                                          handler_slot::HandlerSlotScope* scope) -> rt::Awaitable<void> {
    run->started = command.kind == SessionCommandKind::PrivateMessage && scope != nullptr && scope->holds_slot();
    run->same_strand = (co_await asio::this_coro::executor) == session;
    run->free_slots_inside = slots.free_slots();
    struct Guard {
      RunnerRun* run;
      bool done = false;
      ~Guard() {
        if (!done) run->aborted = true;
      }
    } guard{run.get()};
    auto ok = co_await run->wait->recv();
    guard.done = true;
    if (ok && !*ok) throw std::runtime_error("command failed");
  };
  return runner;
}

SessionCommand runner_command() {
  SessionCommand command;
  command.kind = SessionCommandKind::PrivateMessage;
  command.client_address.port = 7;
  return command;
}

// One session task with its fake execution; each test body runs inside it.
struct RunnerSession {
  asio::any_io_executor executor;
  std::shared_ptr<RunnerRun> run = std::make_shared<RunnerRun>();
  std::shared_ptr<SessionCommandRunner> runner;

  bool start(SessionCommandTasks& tasks) {
    auto command = runner_command();
    return tasks.try_start(runner, executor, command);
  }
};

class SessionCommandRunnerTest : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};

  template <class Body>
  void in_session(Body body) {
    auto task = rt::spawn(runtime, [](Body test) -> rt::Awaitable<void> {
      RunnerSession session;
      session.executor = co_await asio::this_coro::executor;
      session.runner = runner_for(session.run, session.executor);
      co_await test(session);
    }(std::move(body)));
    ASSERT_TRUE(rt::block_on(runtime, task.join()).has_value());
  }
};

TEST_F(SessionCommandRunnerTest, AFreeSlotRunsTheCommandOnTheSessionsStrandHoldingTheSlot) {
  in_session([](RunnerSession& s) -> rt::Awaitable<void> {
    SessionCommandTasks tasks;
    EXPECT_TRUE(s.start(tasks));
    co_await settle_runner();
    EXPECT_TRUE(s.run->started);
    EXPECT_TRUE(s.run->same_strand);
    EXPECT_EQ(s.run->free_slots_inside, 0u);
    (void)std::move(*s.run->release).send(true);
    co_await tasks.finish();
    EXPECT_EQ(s.runner->slots.free_slots(), 1u);
    EXPECT_FALSE(s.run->aborted);
    auto told = co_await rt::timeout(50ms, s.runner->failures->wait());
    EXPECT_FALSE(told.has_value());
  });
}

TEST_F(SessionCommandRunnerTest, WithoutAFreeSlotOrExecutionTheCommandStaysForTheQueue) {
  in_session([](RunnerSession& s) -> rt::Awaitable<void> {
    auto held = s.runner->slots.try_acquire();
    auto idle = std::make_shared<SessionCommandRunner>();  // no execution
    SessionCommandTasks tasks;
    for (const auto& runner : {std::shared_ptr<SessionCommandRunner>{}, s.runner, idle}) {
      auto command = runner_command();
      EXPECT_FALSE(tasks.try_start(runner, s.executor, command));
      EXPECT_EQ(command.kind, SessionCommandKind::PrivateMessage);
      EXPECT_EQ(command.client_address.port, 7);
    }
    co_await settle_runner();
    EXPECT_FALSE(s.run->started);
    co_await tasks.finish();
  });
}

TEST_F(SessionCommandRunnerTest, AFailingCommandIsToldToThePumpAndTheEndWaitsForIt) {
  in_session([](RunnerSession& s) -> rt::Awaitable<void> {
    SessionCommandTasks tasks;
    EXPECT_TRUE(s.start(tasks));
    co_await settle_runner();
    // The end of the session waits for the command still running.
    auto finished = rt::spawn(s.executor, tasks.finish());
    co_await settle_runner();
    EXPECT_FALSE(finished.is_finished());
    (void)std::move(*s.run->release).send(false);
    auto told = co_await rt::timeout(10s, s.runner->failures->wait());
    EXPECT_TRUE(told.has_value());
    EXPECT_TRUE((co_await finished.join()).has_value());
    EXPECT_EQ(s.runner->slots.free_slots(), 1u);
  });
}

// The reap before an idle wait lets go only of what ended: a command still running is kept,
// so the session's end still waits for it, and the record's end still aborts it.
TEST_F(SessionCommandRunnerTest, AReapKeepsTheRunningCommandForTheEnd) {
  in_session([](RunnerSession& s) -> rt::Awaitable<void> {
    SessionCommandTasks tasks;
    EXPECT_TRUE(s.start(tasks));
    co_await settle_runner();
    tasks.reap();
    auto finished = rt::spawn(s.executor, tasks.finish());
    co_await settle_runner();
    EXPECT_FALSE(finished.is_finished());
    (void)std::move(*s.run->release).send(true);
    EXPECT_TRUE((co_await finished.join()).has_value());
    EXPECT_FALSE(s.run->aborted);
    EXPECT_EQ(s.runner->slots.free_slots(), 1u);
  });
  in_session([](RunnerSession& s) -> rt::Awaitable<void> {
    {
      SessionCommandTasks tasks;
      EXPECT_TRUE(s.start(tasks));
      co_await settle_runner();
      tasks.reap();
    }
    co_await settle_runner();
    EXPECT_TRUE(s.run->aborted);
  });
}

// A command that ends after the session reaped and went idle (a login's last steps) is let go
// of as it ends, with no further reap; one that ends before its start returns waits for the next.
TEST_F(SessionCommandRunnerTest, ACommandThatEndsAfterTheReapIsLetGoOfAsItEnds) {
  in_session([](RunnerSession& s) -> rt::Awaitable<void> {
    SessionCommandTasks tasks;
    EXPECT_TRUE(s.start(tasks));
    co_await settle_runner();
    tasks.reap();
    EXPECT_TRUE(tasks.holds_tasks());
    (void)std::move(*s.run->release).send(true);
    co_await settle_runner();
    EXPECT_FALSE(tasks.holds_tasks());
    EXPECT_EQ(s.runner->slots.free_slots(), 1u);
    // Another command after the list emptied is let go of in the same way.
    s.run = std::make_shared<RunnerRun>();
    s.runner = runner_for(s.run, s.executor);
    EXPECT_TRUE(s.start(tasks));
    co_await settle_runner();
    (void)std::move(*s.run->release).send(true);
    co_await settle_runner();
    EXPECT_FALSE(tasks.holds_tasks());
    co_await tasks.finish();
  });
  in_session([](RunnerSession& s) -> rt::Awaitable<void> {
    SessionCommandTasks tasks;
    (void)std::move(*s.run->release).send(true);
    EXPECT_TRUE(s.start(tasks));
    co_await settle_runner();
    EXPECT_TRUE(s.run->started);
    tasks.reap();
    EXPECT_FALSE(tasks.holds_tasks());
    co_await tasks.finish();
  });
}

TEST_F(SessionCommandRunnerTest, ASessionThatGoesWithoutItsEndAbortsItsRunningCommand) {
  in_session([](RunnerSession& s) -> rt::Awaitable<void> {
    {
      SessionCommandTasks tasks;
      EXPECT_TRUE(s.start(tasks));
      co_await settle_runner();
      EXPECT_TRUE(s.run->started);
    }
    co_await settle_runner();
    EXPECT_TRUE(s.run->aborted);
    EXPECT_EQ(s.runner->slots.free_slots(), 1u);
  });
}

// A command that takes no slot (the search) starts beside the session while every slot is
// held, on the session's strand and without a slot scope; without a runner it stays for the
// queue, untouched.
TEST_F(SessionCommandRunnerTest, AnUnslottedCommandRunsBesideTheSessionWhileEverySlotIsHeld) {
  in_session([](RunnerSession& s) -> rt::Awaitable<void> {
    auto held = s.runner->slots.try_acquire();
    struct Seen {
      bool command = false;
      bool without_scope = false;
      bool same_strand = false;
    };
    auto seen = std::make_shared<Seen>();
    auto runner = std::make_shared<SessionCommandRunner>();
    runner->slots = s.runner->slots;
    runner->execute = [seen, session = s.executor](SessionCommand command,
                                                   handler_slot::HandlerSlotScope* scope) -> rt::Awaitable<void> {
      seen->command = command.kind == SessionCommandKind::ShareFrame && command.client_address.port == 7;
      seen->without_scope = scope == nullptr;
      seen->same_strand = (co_await asio::this_coro::executor) == session;
    };
    SessionCommandTasks tasks;
    SessionCommand search;
    search.kind = SessionCommandKind::ShareFrame;
    search.client_address.port = 7;
    EXPECT_FALSE(tasks.start_without_slot(nullptr, s.executor, search));
    EXPECT_EQ(search.client_address.port, 7);
    EXPECT_TRUE(tasks.start_without_slot(runner, s.executor, search));
    co_await tasks.finish();
    EXPECT_TRUE(seen->command);
    EXPECT_TRUE(seen->without_scope);
    EXPECT_TRUE(seen->same_strand);
    EXPECT_EQ(s.runner->slots.free_slots(), 0u);
  });
}

}  // namespace
}  // namespace korvane::open_nap_session
