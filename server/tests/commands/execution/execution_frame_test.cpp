// The execution frame: what the dispatch answers for kinds without a built family, a nudge, a
// command without the reply it needs, nested execution and its depth limit, and the pump running
// commands through the executor.

#include <gtest/gtest.h>

#include "commands/execution/command_table.hpp"
#include "execution_test_support.hpp"
#include "links/runtime/pending_user_publications.hpp"
#include "network/client_listener/session_pump.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/tasks/time.hpp"
#include "rt/tasks/yield.hpp"

namespace korvane::command_execution::testing {
namespace execution_frame_tests {

using open_nap_session::SessionExitReason;

using ExecutionFrameTest = ExecutionFixture;

TEST_F(ExecutionFrameTest, KindsWithoutTheirFamilyAnswerEmptyAndKeepTheClient) {
  const auto handle = online("alice", 1);
  // One kind of each reply shape that answers nothing for a command without its request.
  const auto context_answer = answer_of<std::optional<protocol::Bytes>>(command_of(SessionCommandKind::LinkExtensionChannel, handle));
  ASSERT_TRUE(context_answer.has_value());
  EXPECT_FALSE(context_answer->has_value());

  auto share_answer = answer_of<rt::mpsc::Receiver<protocol::Bytes>>(command_of(SessionCommandKind::ShareFrame, handle));
  ASSERT_TRUE(share_answer.has_value());
  EXPECT_EQ(share_answer->try_recv().error(), rt::TryRecvError::Closed);

  auto [stream, items] = rt::mpsc::bounded<std::optional<protocol::Bytes>>(4);
  auto ignore = command_of(SessionCommandKind::IgnoreList, handle);
  ignore.reply = std::move(stream);
  run(std::move(ignore));
  EXPECT_EQ(items.try_recv().error(), rt::TryRecvError::Closed);  // ended without an item
}

// Every kind still routed to the empty answer, with the reply of its own shape: the answer is
// there at once and is empty, so the session writes nothing and goes on.
TEST_F(ExecutionFrameTest, EveryKindNotBuiltYetAnswersEmptyInItsOwnReplyShape) {
  const auto handle = online("alice", 1);
  for (const auto& row : open_nap_session::session_command_kinds()) {
    if (is_built(row.kind)) continue;
    SCOPED_TRACE(row.name);
    switch (row.reply) {
      case open_nap_session::ReplyShape::Frames: {
        const auto frames = frames_of(command_of(row.kind, handle));
        ASSERT_TRUE(frames.has_value());
        EXPECT_TRUE(frames->empty());
        break;
      }
      case open_nap_session::ReplyShape::OptionalBytes: {
        const auto context_answer = answer_of<std::optional<protocol::Bytes>>(command_of(row.kind, handle));
        ASSERT_TRUE(context_answer.has_value());
        EXPECT_FALSE(context_answer->has_value());
        break;
      }
      default:
        ADD_FAILURE() << "a kind not built yet whose reply shape this test does not know";
    }
  }
  EXPECT_TRUE(written().empty());
}

// The empty answer of a kind not built yet, given a one-shot reply of the answer type.
template <class T>
std::expected<T, rt::TryRecvError> empty_answer(SessionCommandKind kind) {
  auto [sender, receiver] = rt::oneshot::channel<T>();
  SessionCommand command;
  command.kind = kind;
  command.reply = std::move(sender);
  answer_without_effect(std::move(command));
  return receiver.try_recv();
}

// The empty answer of every reply shape is one that the session goes on after: nothing in it ends
// the session (no exit reason, no item without a frame, no refusal of a password check).
TEST_F(ExecutionFrameTest, TheEmptyAnswerOfEveryReplyShapeLeavesTheSessionOpen) {
  const auto frames = empty_answer<FrameList>(SessionCommandKind::SetUserLevel);
  ASSERT_TRUE(frames.has_value());
  EXPECT_TRUE(frames->empty());

  const auto frame_or_exit = empty_answer<std::variant<protocol::Bytes, SessionExitReason>>(SessionCommandKind::NicknameCheck);
  ASSERT_TRUE(frame_or_exit.has_value());
  ASSERT_TRUE(std::holds_alternative<protocol::Bytes>(*frame_or_exit));
  EXPECT_TRUE(std::get<protocol::Bytes>(*frame_or_exit).empty());

  const auto check = empty_answer<std::variant<open_nap_session::PasswordCheckAnswer, SessionExitReason>>(
      SessionCommandKind::PasswordCheck);
  ASSERT_TRUE(check.has_value());
  ASSERT_TRUE(std::holds_alternative<open_nap_session::PasswordCheckAnswer>(*check));
  EXPECT_EQ(std::get<open_nap_session::PasswordCheckAnswer>(*check).kind, open_nap_session::PasswordCheckAnswerKind::Silent);
  EXPECT_TRUE(std::get<open_nap_session::PasswordCheckAnswer>(*check).frames.empty());

  auto [stream, items] = rt::mpsc::bounded<std::optional<protocol::Bytes>>(4);
  auto ignore = command_of(SessionCommandKind::IgnoreList);
  ignore.reply = std::move(stream);
  answer_without_effect(std::move(ignore));
  EXPECT_EQ(items.try_recv().error(), rt::TryRecvError::Closed);  // ended, no item

  const auto context_answer = empty_answer<std::optional<protocol::Bytes>>(SessionCommandKind::LinkExtensionChannel);
  ASSERT_TRUE(context_answer.has_value());
  EXPECT_FALSE(context_answer->has_value());

  auto queue = empty_answer<rt::mpsc::Receiver<protocol::Bytes>>(SessionCommandKind::ShareFrame);
  ASSERT_TRUE(queue.has_value());
  EXPECT_EQ(queue->try_recv().error(), rt::TryRecvError::Closed);
}

// The kinds whose family is not built yet: a kind built by mistake as empty, or one dropped from
// this list without its arm, shows here.
TEST(CommandTable, TheKindsNotBuiltYet) {
  std::vector<std::string_view> not_built;
  for (const auto& row : open_nap_session::session_command_kinds()) {
    if (!is_built(row.kind)) not_built.push_back(row.name);
  }
  EXPECT_EQ(not_built, (std::vector<std::string_view>{}));
}

TEST_F(ExecutionFrameTest, ANudgeDoesNothingAndACommandWithoutItsReplyIsDropped) {
  run(SessionCommand::capacity_notice({}));
  // Kind 21 answers a list; given a frame-or-exit channel it cannot answer, so the waiter sees
  // the channel closed, as a session sees a dropped command.
  const auto handle = online("alice", 1);
  const auto answer = answer_of<std::variant<protocol::Bytes, SessionExitReason>>(
      command_of(SessionCommandKind::InvalidLinkSpeed, handle));
  EXPECT_EQ(answer.error(), rt::TryRecvError::Closed);
  EXPECT_TRUE(written().empty());
}

TEST_F(ExecutionFrameTest, ANestedCommandEndsBeforeItsOuterArmGoesOn) {
  const auto handle = online("alice", 1);
  auto outer = [&](std::uint8_t depth) -> rt::Awaitable<std::expected<FrameList, rt::TryRecvError>> {
    auto [sender, receiver] = rt::oneshot::channel<FrameList>();
    auto nested = command_of(SessionCommandKind::InvalidLinkSpeed, handle);
    nested.reply = std::move(sender);
    co_await execute_nested_command(frame(depth), std::move(nested));
    // Nothing runs beside the nested command: its answer is there as soon as it returns.
    co_return receiver.try_recv();
  };
  const auto answered = rt::block_on(runtime, outer(kMaxNestingDepth - 1));
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(frame_texts(*answered), (std::vector<std::string>{"404 " + std::string(runtime_context.canned->set_speed_invalid_speed.view().substr(4))}));
  EXPECT_TRUE(written().empty());

  // One level more is refused: the nested command is dropped unexecuted.
  const auto refused = rt::block_on(runtime, outer(kMaxNestingDepth));
  EXPECT_EQ(refused.error(), rt::TryRecvError::Closed);
  EXPECT_EQ(written(), (std::vector<std::string>{"KORVANE_COMMAND_EXECUTION_DEGRADED error_id=nesting-too-deep"}));
}

TEST_F(ExecutionFrameTest, AbsentOrGoneActingSessionChangesNothingAndAnswersEmpty) {
  const auto handle = online("alice", 1);
  ASSERT_TRUE(registry->unregister_session(handle, false).has_value());
  for (const auto kind : {SessionCommandKind::InvalidArguments, SessionCommandKind::InvalidLinkSpeed}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(frames_of(command_of(kind, handle)), std::vector<std::string>{});
    EXPECT_EQ(frames_of(command_of(kind)), std::vector<std::string>{});
  }
}

// The pump runs commands through the executor: a nudge inline, a general command in a slot.
TEST_F(ExecutionFrameTest, ThePumpExecutesThroughTheExecutor) {
  const auto handle = online("alice", 1);
  auto [queue, commands] = rt::mpsc::bounded<SessionCommand>(4);
  auto [sender, receiver] = rt::oneshot::channel<FrameList>();
  auto command = command_of(SessionCommandKind::InvalidLinkSpeed, handle);
  command.reply = std::move(sender);
  ASSERT_TRUE(queue.try_send(SessionCommand::capacity_notice({})).has_value());
  ASSERT_TRUE(queue.try_send(std::move(command)).has_value());
  {
    auto closing = std::move(queue);
  }
  const auto result = rt::block_on(
      runtime, open_nap_listener::drive_registered_sessions(command_executor(context), std::move(commands), 1));
  EXPECT_EQ(result, open_nap_listener::PumpResult::Drained);
  const auto answered = receiver.try_recv();
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->size(), 1u);
}

// A session's command waits, without its handler slot, until its user's login has gone out on the
// links: a linked server would drop what it sends there before the login as a stranger's. Another
// user's command runs at once. On one io thread, the waiting command runs as far as it can first.
TEST_F(ExecutionFrameTest, ACommandWaitsForItsUsersLoginToGoOutOnTheLinks) {
  const auto alice = online("alice", 1);
  const auto bob = online("bob", 2);
  const auto publications = std::make_shared<server_link::PendingUserPublications>();
  auto linked = std::make_shared<ExecutionContext>(*context);
  linked->user_publications = publications;
  const auto execute = command_executor(linked);
  publications->note_queued("Alice");

  rt::Runtime threads(rt::RuntimeOptions{.io_threads = 1});
  handler_slot::HandlerSlots slots(1);
  auto [alice_reply, alice_answer] = rt::oneshot::channel<FrameList>();
  auto [bob_reply, bob_answer] = rt::oneshot::channel<FrameList>();
  bool bob_in_time = false;
  bool alice_early = true;
  std::uint64_t free_while_waiting = 0;
  bool alice_in_time = false;
  auto body = [&]() -> rt::Awaitable<void> {
    const auto where = co_await rt::current_executor;
    auto in_slot = [&](SessionCommand command) -> rt::Awaitable<void> {
      handler_slot::HandlerSlotScope scope(slots, co_await slots.acquire());
      co_await execute(std::move(command), &scope);
    };
    auto alice_command = command_of(SessionCommandKind::InvalidLinkSpeed, alice);
    alice_command.reply = std::move(alice_reply);
    auto bob_command = command_of(SessionCommandKind::InvalidLinkSpeed, bob);
    bob_command.reply = std::move(bob_reply);
    auto alice_run = rt::spawn(where, in_slot(std::move(alice_command)));
    auto bob_run = rt::spawn(where, in_slot(std::move(bob_command)));
    auto bob_joining = bob_run.join();
    bob_in_time = (co_await rt::timeout(std::chrono::seconds(30), std::move(bob_joining))).has_value();
    alice_early = alice_run.is_finished();
    free_while_waiting = slots.free_slots();
    publications->note_published("alice");
    auto alice_joining = alice_run.join();
    alice_in_time = (co_await rt::timeout(std::chrono::seconds(30), std::move(alice_joining))).has_value();
  };
  rt::block_on(threads, body());

  ASSERT_TRUE(bob_in_time);
  EXPECT_TRUE(bob_answer.try_recv().has_value());
  EXPECT_FALSE(alice_early);
  EXPECT_EQ(free_while_waiting, 1u);
  ASSERT_TRUE(alice_in_time);
  const auto answered = alice_answer.try_recv();
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->size(), 1u);
}

}  // namespace execution_frame_tests
}  // namespace korvane::command_execution::testing
