// The registered-session pump: where each command runs, the handler-slot bound on general
// commands, a failing command ending the pump, and the drain once the queue closes.
#include "network/client_listener/session_pump.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/sync/notify.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::open_nap_listener {
namespace {

using open_nap_session::SessionCommand;
using open_nap_session::SessionCommandKind;

rt::Awaitable<void> settle() {
  for (int i = 0; i < 40; ++i) co_await boost::asio::post(boost::asio::use_awaitable);
}

SessionCommand command(SessionCommandKind kind, std::uint16_t id, std::uint16_t frame_type = 0) {
  SessionCommand c;
  c.kind = kind;
  c.client_address.port = id;
  if (kind == SessionCommandKind::ShareFrame) {
    c.share.emplace();
    c.share->frame.type = frame_type;
  }
  return c;
}

// Command execution as the test sees it: each command records its start, then waits until the
// test releases it (or throws when asked to).
struct Executions {
  std::vector<std::uint16_t> started;
  std::vector<std::uint16_t> aborted;
  std::map<std::uint16_t, rt::oneshot::Sender<bool>> release;  // true: end normally; false: throw
  std::map<std::uint16_t, rt::oneshot::Receiver<bool>> waits;
  void expect(std::uint16_t id) {
    auto [tx, rx] = rt::oneshot::channel<bool>();
    release.emplace(id, std::move(tx));
    waits.emplace(id, std::move(rx));
  }
  void finish(std::uint16_t id, bool ok = true) {
    (void)std::move(release.at(id)).send(ok);
    release.erase(id);
  }
};

rt::Awaitable<void> execute(std::shared_ptr<Executions> state, SessionCommand c) {
  const std::uint16_t id = c.client_address.port;
  state->started.push_back(id);
  auto found = state->waits.find(id);
  if (found == state->waits.end()) co_return;
  auto wait = std::move(found->second);
  state->waits.erase(found);
  struct Aborted {
    std::shared_ptr<Executions> state;
    std::uint16_t id;
    bool done = false;
    ~Aborted() {
      if (!done) state->aborted.push_back(id);
    }
  } guard{state, id};
  auto ok = co_await wait.recv();
  guard.done = true;
  if (ok && !*ok) throw std::runtime_error("command failed");
}

ExecuteCommand executor(std::shared_ptr<Executions> state) {
  return [state](SessionCommand c, handler_slot::HandlerSlotScope*) { return execute(state, std::move(c)); };
}

TEST(RouteCommand, ByKindAndShareFrameType) {
  using K = SessionCommandKind;
  struct Row {
    K kind;
    std::uint16_t frame_type;
    CommandRoute route;
  };
  const std::vector<Row> table{
      {K::CapacityNotice, 0, CommandRoute::Inline},
      {K::Login, 0, CommandRoute::Login},
      {K::PasswordCheck, 0, CommandRoute::Login},
      {K::ChangePassword, 0, CommandRoute::Login},
      {K::SetUserPassword, 0, CommandRoute::Login},
      {K::SetUserLevel, 0, CommandRoute::Login},
      {K::RegisterUser, 0, CommandRoute::Login},
      {K::GhostRequest, 0, CommandRoute::Login},
      {K::NicknameCheck, 0, CommandRoute::General},
      {K::KillUser, 0, CommandRoute::General},
      {K::ShareFrame, 100, CommandRoute::Share},
      {K::ShareFrame, 102, CommandRoute::Share},
      {K::ShareFrame, 110, CommandRoute::Share},
      {K::ShareFrame, 870, CommandRoute::Share},
      {K::ShareFrame, 10300, CommandRoute::Share},
      {K::ShareFrame, 200, CommandRoute::General},
      {K::ShareFrame, 9274, CommandRoute::General},
  };
  for (const auto& row : table) {
    EXPECT_EQ(route_command(command(row.kind, 0, row.frame_type)), row.route)
        << static_cast<int>(row.kind) << " " << row.frame_type;
  }
}

class SessionPumpTest : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<Executions> state = std::make_shared<Executions>();
};

TEST_F(SessionPumpTest, LoginsAndShareFramesStartWhileEveryHandlerSlotIsHeld) {
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    auto [tx, rx] = rt::mpsc::bounded<SessionCommand>(2);
    auto pump = rt::spawn(runtime, drive_registered_sessions(executor(state), std::move(rx), 2));
    for (std::uint16_t id : {1, 2, 3, 4, 5}) state->expect(id);
    (void)co_await tx.send(command(SessionCommandKind::KillUser, 1));
    (void)co_await tx.send(command(SessionCommandKind::Whois, 2));
    (void)co_await tx.send(command(SessionCommandKind::Wallop, 3));  // waits for a slot
    (void)co_await tx.send(command(SessionCommandKind::Login, 4));
    (void)co_await tx.send(command(SessionCommandKind::ShareFrame, 5, 100));
    (void)co_await tx.send(command(SessionCommandKind::CapacityNotice, 6));  // inline, ends at once
    co_await settle();
    EXPECT_EQ(state->started, (std::vector<std::uint16_t>{1, 2, 4, 5, 6}));
    state->finish(2);
    co_await settle();
    EXPECT_EQ(state->started.back(), 3);
    // The queue closes; the pump drains and returns only after the last command.
    tx = rt::mpsc::bounded<SessionCommand>(1).first;
    for (std::uint16_t id : {1, 3, 4}) state->finish(id);
    co_await settle();
    EXPECT_FALSE(pump.is_finished());
    state->finish(5);
    auto result = co_await pump.join();
    EXPECT_EQ(result.value_or(PumpResult::Failed), PumpResult::Drained);
    EXPECT_EQ(state->aborted, std::vector<std::uint16_t>{});
  }());
}

TEST_F(SessionPumpTest, AFailingCommandEndsThePumpAndAbortsTheOthers) {
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    auto [tx, rx] = rt::mpsc::bounded<SessionCommand>(4);
    auto pump = rt::spawn(runtime, drive_registered_sessions(executor(state), std::move(rx), 1));
    for (std::uint16_t id : {1, 2, 3}) state->expect(id);
    (void)co_await tx.send(command(SessionCommandKind::KillUser, 1));
    (void)co_await tx.send(command(SessionCommandKind::KillUser, 2));  // waiting for the slot
    (void)co_await tx.send(command(SessionCommandKind::Login, 3));
    co_await settle();
    state->finish(1, false);
    auto result = co_await pump.join();
    EXPECT_EQ(result.value_or(PumpResult::Drained), PumpResult::Failed);
    co_await settle();
    // Command 2 may take the freed slot before the pump sees the failure; whatever else had
    // started is aborted.
    std::vector<std::uint16_t> others(state->started.begin() + 1, state->started.end());
    std::sort(others.begin(), others.end());
    std::sort(state->aborted.begin(), state->aborted.end());
    EXPECT_EQ(state->started.front(), 1);
    EXPECT_EQ(state->aborted, others);
    EXPECT_NE(std::find(others.begin(), others.end(), 3), others.end());
  }());
}

// A command a session ran itself that failed ends the pump as its own failing task does, and
// the pump shares its slot pool with those sessions.
TEST_F(SessionPumpTest, AFailureReportedByASessionEndsThePumpAndAbortsItsCommands) {
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    auto [tx, rx] = rt::mpsc::bounded<SessionCommand>(2);
    handler_slot::HandlerSlots slots(1);
    auto failures = std::make_shared<rt::Notify>();
    auto pump = rt::spawn(runtime, drive_registered_sessions(executor(state), std::move(rx), slots, failures));
    auto held = slots.try_acquire();  // a session's command holds the only slot
    for (std::uint16_t id : {1, 2}) state->expect(id);
    (void)co_await tx.send(command(SessionCommandKind::KillUser, 1));  // waits for the slot
    (void)co_await tx.send(command(SessionCommandKind::Login, 2));
    co_await settle();
    EXPECT_EQ(state->started, (std::vector<std::uint16_t>{2}));
    failures->notify_one();
    auto result = co_await pump.join();
    EXPECT_EQ(result.value_or(PumpResult::Drained), PumpResult::Failed);
    co_await settle();
    EXPECT_EQ(state->aborted, (std::vector<std::uint16_t>{2}));
  }());
}

TEST_F(SessionPumpTest, WithoutCommandExecutionCommandsAreDroppedAndTheirRepliesClose) {
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    auto [tx, rx] = rt::mpsc::bounded<SessionCommand>(1);
    auto pump = rt::spawn(runtime, drive_registered_sessions(ExecuteCommand{}, std::move(rx), 1));
    auto [reply, answer] = rt::oneshot::channel<std::vector<protocol::Bytes>>();
    auto c = command(SessionCommandKind::Whois, 1);
    c.reply = std::move(reply);
    (void)co_await tx.send(std::move(c));
    (void)co_await tx.send(command(SessionCommandKind::CapacityNotice, 2));
    auto answered = co_await answer.recv();
    EXPECT_FALSE(answered.has_value());
    tx = rt::mpsc::bounded<SessionCommand>(1).first;
    auto result = co_await pump.join();
    EXPECT_EQ(result.value(), PumpResult::Drained);
  }());
}

}  // namespace
}  // namespace korvane::open_nap_listener
