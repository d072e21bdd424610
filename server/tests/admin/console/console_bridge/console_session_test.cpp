// The console user's session: its registry entry, a refused opening that leaves nothing behind,
// what its task publishes and what it ignores, and the event stream's feeder (its first
// keep-alive one period after it starts, and a stalled reader that loses messages and then
// goes on with newer ones).

#include "admin/console/console_bridge/console_session.hpp"

#include <gtest/gtest.h>

#include "../console_frames/console_test_frames.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "../../../state/session_registry/registry_test_support.hpp"
#include "admin/console/console_frames/console_frames.hpp"
#include "admin/console/console_bridge/console_stream.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/time.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::console_bridge {
namespace {

protocol::Bytes frame_bytes(std::uint16_t type, std::string_view payload) {
  return protocol::Bytes::copy_of(testing::wire_frame(type, payload));
}

using namespace std::chrono_literals;

class ConsoleSessionTest : public ::testing::Test {
 protected:
  std::optional<ConsoleChannelMessage> next_published(rt::broadcast::Receiver<ConsoleChannelMessage>& receiver) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto next = receiver.try_recv()) return *next;
      ::usleep(1000);
    }
    return std::nullopt;
  }

  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  ConsoleChannelView view = channel_notifications::new_console_channel_view();
  ConsoleChat chat = std::make_shared<console_chat::ConsoleChatHistory>(view);
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
};

TEST_F(ConsoleSessionTest, OpensAConsoleEntryAndPublishesWhatReachesIt) {
  auto opened = rt::block_on(runtime, open_console_session(registry, "Admin", 7, false, chat));
  ASSERT_TRUE(opened);
  const ConsoleSnapshot snapshot = (*opened)->snapshot();
  auto entry = registry->snapshot_session(snapshot.handle);
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->identity.name_key, "admin");
  EXPECT_EQ((*entry)->identity.display_name, "Admin");
  EXPECT_EQ((*entry)->identity.level, session_registry::kLevelConsole);
  EXPECT_EQ((*entry)->identity.secondary_text, "Console");
  EXPECT_EQ((*entry)->identity.link_speed, 7);

  auto stream = view->subscribe();
  // A close request changes nothing; the frames after it still show.
  ASSERT_TRUE(session_registry::try_send_user_egress(snapshot.egress, session_registry::EgressMessage::shutdown()));
  ASSERT_TRUE(session_registry::try_send_user_egress(
      snapshot.egress, session_registry::EgressMessage::plain_frames(
                           {frame_bytes(404, ""),
                            protocol::Bytes::copy_of(testing::wire_frame(205, "alice hi there") + testing::wire_frame(999, "x")),
                            frame_bytes(404, "done")})));
  EXPECT_EQ(next_published(stream), (ConsoleChannelMessage{"", "alice", "hi there", ConsoleMessageKind::Private}));
  EXPECT_EQ(next_published(stream), (ConsoleChannelMessage{"", "", "done", ConsoleMessageKind::Notice}));
}

// A notice's record follows it in its buffer: kept with the notice when it is a JSON object,
// dropped otherwise; a record frame after anything but a notice, or alone, shows nothing.
TEST_F(ConsoleSessionTest, ANoticeKeepsTheRecordThatFollowsIt) {
  auto opened = rt::block_on(runtime, open_console_session(registry, "Admin", 7, false, chat));
  ASSERT_TRUE(opened);
  auto stream = view->subscribe();
  const auto record = [](std::string_view json) {
    return testing::wire_frame(channel_notifications::kConsoleNoticeRecordType, json);
  };
  ASSERT_TRUE(session_registry::try_send_user_egress(
      (*opened)->snapshot().egress,
      session_registry::EgressMessage::plain_frames(
          {protocol::Bytes::copy_of(testing::wire_frame(404, "linked") + record(R"({"kind":"linkInbound"})")),
           protocol::Bytes::copy_of(testing::wire_frame(404, "broken") + record("{not json")),
           protocol::Bytes::copy_of(testing::wire_frame(205, "alice hi") + record(R"({"kind":"kill"})")),
           protocol::Bytes::copy_of(record(R"({"kind":"kill"})")), frame_bytes(404, "plain")})));
  ConsoleChannelMessage linked{"", "", "linked", ConsoleMessageKind::Notice};
  linked.record = R"({"kind":"linkInbound"})";
  EXPECT_EQ(next_published(stream), linked);
  EXPECT_EQ(next_published(stream), (ConsoleChannelMessage{"", "", "broken", ConsoleMessageKind::Notice}));
  EXPECT_EQ(next_published(stream), (ConsoleChannelMessage{"", "alice", "hi", ConsoleMessageKind::Private}));
  EXPECT_EQ(next_published(stream), (ConsoleChannelMessage{"", "", "plain", ConsoleMessageKind::Notice}));
  // The history keeps it for a page opened later, as the pages' JSON writes it.
  const auto following = chat->follow();
  const std::string history = console_chat::encode_console_chat_json(following.conversations, following.figures);
  EXPECT_NE(history.find(R"("kind":"notice","record":{"kind":"linkInbound"},"sender":"","text":"linked")"),
            std::string::npos)
      << history;
}

TEST_F(ConsoleSessionTest, AnOpeningUnderAnOnlineNameFailsAndLeavesNothing) {
  auto user = session_registry::testing::commit_online_session(*registry, "admin", 1);
  auto opened = rt::block_on(runtime, open_console_session(registry, "ADMIN", 0, false, chat));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), session_registry::SessionRegistryError::UsernameUnavailable);
  auto sessions = registry->lookup_user_sessions("admin");
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(sessions->front().identity.level, 1);
}

TEST(ConsoleStreamEvents, AMessageIsOneEventWithItsJsonAndQuietIsAKeepAliveComment) {
  const ConsoleChannelMessage message{"", "alice", "say \"hi\"\nbye", ConsoleMessageKind::Private};
  // The JSON escapes the line feed, so the data stays one field.
  EXPECT_EQ(encode_console_event(message),
            "event: channel_message\nretry: 2000\n"
            "data: {\"channel\":\"\",\"kind\":\"private\",\"sender\":\"alice\",\"text\":\"say \\\"hi\\\"\\nbye\"}\n\n");
  EXPECT_EQ(encode_keep_alive(), ": keep-alive\n\n");
}

TEST_F(ConsoleSessionTest, TheFeederSendsKeepAliveOnlyAfterAQuietPeriod) {
  auto [sender, events] = rt::mpsc::bounded<std::string>(16);
  rt::JoinHandle<void> feeder = rt::spawn(runtime, run_console_event_feeder(view->subscribe(), std::move(sender), 400ms));
  ::usleep(200'000);
  EXPECT_FALSE(events.try_recv());
  EXPECT_EQ(events.blocking_recv(), encode_keep_alive());
  const ConsoleChannelMessage message{"", "bob", "hi", ConsoleMessageKind::Private};
  view->send(message);
  EXPECT_EQ(events.blocking_recv(), encode_console_event(message));
  feeder.abort();
}

TEST_F(ConsoleSessionTest, AStalledReaderLosesMessagesAndThenResumes) {
  auto [sender, events] = rt::mpsc::bounded<std::string>(16);
  rt::JoinHandle<void> feeder = rt::spawn(runtime, run_console_event_feeder(view->subscribe(), std::move(sender), 1h));
  const auto numbered = [](int n) { return ConsoleChannelMessage{"", "bob", std::to_string(n), ConsoleMessageKind::Private}; };
  for (int n = 0; n < 600; ++n) view->send(numbered(n));
  // The reader wakes up only now and reads until the newest message.
  std::vector<std::string> read;
  while (read.empty() || read.back() != encode_console_event(numbered(599))) {
    auto event = events.blocking_recv_for(5s);
    if (!event) break;
    read.push_back(*event);
  }
  // The queue's 16 and the view's 256 at most, the newest among them.
  EXPECT_LT(read.size(), 600u);
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.back(), encode_console_event(numbered(599)));
  view->send(numbered(600));
  EXPECT_EQ(events.blocking_recv(), encode_console_event(numbered(600)));
  feeder.abort();
}

TEST_F(ConsoleSessionTest, ARenameOpensTheNewSessionFirstAndKeepsTheView) {
  auto opened = rt::block_on(runtime, open_console_session(registry, "Admin", 3, false, chat));
  ASSERT_TRUE(opened);
  const ConsoleSnapshot old = (*opened)->snapshot();
  ConsoleSessionSlot slot(std::move(*opened));
  auto stream = rt::block_on(runtime, subscribe_console_messages(slot));
  ASSERT_TRUE(stream);

  // A name online as a network user: the old session stays, registered and published from.
  auto user = session_registry::testing::commit_online_session(*registry, "bob", 1);
  const auto refused = rt::block_on(runtime, replace_console_session(slot, registry, "BOB", 3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), session_registry::SessionRegistryError::UsernameUnavailable);
  EXPECT_EQ(rt::block_on(runtime, snapshot_console_session(slot))->handle, old.handle);
  EXPECT_TRUE(registry->session_is_active(old.handle).value());

  ASSERT_TRUE(rt::block_on(runtime, replace_console_session(slot, registry, "Operator", 3)));
  const auto renamed = rt::block_on(runtime, snapshot_console_session(slot));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->display_name, "Operator");
  EXPECT_NE(renamed->handle, old.handle);
  EXPECT_FALSE(registry->session_is_active(old.handle).value());
  EXPECT_EQ(registry->is_name_in_registry("admin"), false);
  EXPECT_EQ(registry->is_name_in_registry("operator"), true);
  // The subscription taken before the rename hears the renamed session.
  ASSERT_TRUE(session_registry::try_send_user_egress(
      renamed->egress, session_registry::EgressMessage::plain_frames({frame_bytes(205, "bob hello")})));
  EXPECT_EQ(next_published(*stream), (ConsoleChannelMessage{"", "bob", "hello", ConsoleMessageKind::Private}));
}

TEST_F(ConsoleSessionTest, ASpeedChangeKeepsTheSessionAndItsEntry) {
  auto opened = rt::block_on(runtime, open_console_session(registry, "Admin", 3, false, chat));
  ASSERT_TRUE(opened);
  const ConsoleSnapshot before = (*opened)->snapshot();
  ConsoleSessionSlot slot(std::move(*opened));
  ASSERT_TRUE(rt::block_on(runtime, set_console_speed(slot, *registry, 4)));
  const auto after = rt::block_on(runtime, snapshot_console_session(slot));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->handle, before.handle);
  EXPECT_EQ(after->link_speed, 4);
  auto entry = registry->snapshot_session(before.handle);
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->identity.link_speed, 4);

  ConsoleSessionSlot empty;
  const auto none = rt::block_on(runtime, set_console_speed(empty, *registry, 4));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), session_registry::SessionRegistryError::ReservationNotFound);
}

}  // namespace
}  // namespace korvane::console_bridge
