// The sender check of broadcast commands: the checks in their order, each failure with its
// error id and disposition, the level each type needs, and the line a caller logs.

#include "links/events/broadcast_sender.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvane::link_events {
namespace {

using remote_user_directory::RemoteUser;
using remote_user_directory::RemoteUserDirectory;

class BroadcastSenderTest : public ::testing::Test {
 protected:
  BroadcastSenderTest() {
    add("alice", 2, 7, 41);  // a Moderator reported by link 7 through session 41
    add("leech", 0, 7, 41);
    add("admin", 3, 7, 41);
    add("carol", 4, 9, 41);  // reported for another server
    add("dave", 4, 7, 40);   // reported through an earlier session of this link
  }

  void add(std::string name, std::uint64_t level, std::int32_t link_id, std::uint64_t generation) {
    RemoteUser user;
    user.nickname = std::move(name);
    user.level = level;
    user.server_id = link_id;
    user.link = generation;
    ASSERT_TRUE(directory->record_remote_user(std::move(user)).has_value());
  }

  static LinkEvent event_of(std::uint16_t type, std::string payload, std::uint8_t text_flag = 0) {
    LinkEvent event;
    event.route = LinkEventRoute::Broadcast;
    event.text_flag = text_flag;
    event.link_id = 7;
    event.generation = 41;
    event.message = protocol::WireMessage{type, protocol::Bytes::from_string(std::move(payload))};
    return event;
  }

  std::shared_ptr<RemoteUserDirectory> directory = std::make_shared<RemoteUserDirectory>();
};

TEST_F(BroadcastSenderTest, EachFailingCheckGivesItsErrorAndDisposition) {
  const struct {
    const char* name;
    std::uint16_t type;
    std::string payload;
    std::uint8_t text_flag;
    SenderCheckError error;
    std::string_view id;
    LinkEventDisposition disposition;
  } cases[] = {
      {"empty", 606, "", 0, SenderCheckError::InvalidPayload, "invalid-payload", LinkEventDisposition::CloseLink},
      {"no space", 606, "alice", 0, SenderCheckError::InvalidPayload, "invalid-payload",
       LinkEventDisposition::CloseLink},
      {"begins with the space", 606, " alice 2", 0, SenderCheckError::InvalidPayload, "invalid-payload",
       LinkEventDisposition::CloseLink},
      {"nothing after the space", 606, "alice ", 0, SenderCheckError::InvalidPayload, "invalid-payload",
       LinkEventDisposition::CloseLink},
      {"sender not CP932", 606, "al\x81 bob 1", 0, SenderCheckError::InvalidSenderEncoding,
       "invalid-sender-encoding", LinkEventDisposition::Rejected},
      {"sender not UTF-8 on a UTF-8 link", 606, "al\xC3 bob 1", 1, SenderCheckError::InvalidSenderEncoding,
       "invalid-sender-encoding", LinkEventDisposition::Rejected},
      {"arguments not CP932", 606, "alice bob \x81", 0, SenderCheckError::InvalidTextEncoding,
       "invalid-text-encoding", LinkEventDisposition::Rejected},
      {"unknown sender", 606, "zed bob 1", 0, SenderCheckError::UnknownSender, "unknown-sender",
       LinkEventDisposition::CloseLink},
      {"spelled otherwise", 606, "Alice bob 1", 0, SenderCheckError::SenderSpellingMismatch,
       "sender-spelling-mismatch", LinkEventDisposition::CloseLink},
      {"another server", 606, "carol bob 1", 0, SenderCheckError::SenderRouteMismatch, "sender-route-mismatch",
       LinkEventDisposition::CloseLink},
      {"an earlier session", 606, "dave bob 1", 0, SenderCheckError::SenderRouteMismatch,
       "sender-route-mismatch", LinkEventDisposition::CloseLink},
      {"a Moderator's 613", 613, "alice bob 6699", 0, SenderCheckError::InsufficientLevel, "insufficient-level",
       LinkEventDisposition::Applied},
      {"a Leech's 610", 610, "leech bob", 0, SenderCheckError::InsufficientLevel, "insufficient-level",
       LinkEventDisposition::Applied},
      {"612 is no such command", 612, "admin bob", 0, SenderCheckError::InvalidPayload, "invalid-payload",
       LinkEventDisposition::CloseLink},
  };
  for (const auto& c : cases) {
    const auto checked = resolve_broadcast_sender(directory.get(), event_of(c.type, c.payload, c.text_flag));
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
    EXPECT_EQ(error_id(checked.error()), c.id) << c.name;
    EXPECT_EQ(disposition_of(checked.error()), c.disposition) << c.name;
  }
  const auto without = resolve_broadcast_sender(nullptr, event_of(606, "alice bob 1"));
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error(), SenderCheckError::RemoteDirectoryUnavailable);
  EXPECT_EQ(disposition_of(without.error()), LinkEventDisposition::Rejected);
}

TEST_F(BroadcastSenderTest, ASenderOfTheLevelTheTypeNeedsPasses) {
  const struct {
    std::uint16_t type;
    std::string payload;
    std::uint64_t level;
  } cases[] = {
      {606, "alice bob 1", 2}, {610, "alice bob", 2}, {611, "alice bob", 2},   {622, "alice bob", 2},
      {623, "alice bob", 2},   {625, "alice bob 3", 2}, {627, "alice hi", 2},  {652, "alice 1", 2},
      {8124, "alice bob", 2},  {10200, "alice bob", 2}, {613, "admin bob 6699", 3}, {628, "admin hi", 3},
      {753, "admin bob pw", 3}, {701, "leech pw", 0},   {10203, "leech 5", 0},
  };
  for (const auto& c : cases) {
    const auto checked = resolve_broadcast_sender(directory.get(), event_of(c.type, c.payload));
    ASSERT_TRUE(checked.has_value()) << c.type << ": " << error_id(checked.error());
    EXPECT_EQ(checked->level, c.level) << c.type;
    EXPECT_EQ(checked->link_id, 7u);
    EXPECT_EQ(checked->generation, 41u);
  }
  // One byte after the space is enough for the split.
  EXPECT_TRUE(resolve_broadcast_sender(directory.get(), event_of(701, "leech x")).has_value());
}

TEST_F(BroadcastSenderTest, TheSenderIsDecodedWithTheLinksTextFlag) {
  add("\xE3\x81\x82", 2, 7, 41);  // a name in hiragana, as the directory keeps it
  const auto cp932 = resolve_broadcast_sender(directory.get(), event_of(610, "\x82\xA0 bob"));
  ASSERT_TRUE(cp932.has_value());
  EXPECT_EQ(cp932->name, "\xE3\x81\x82");
  const auto utf8 = resolve_broadcast_sender(directory.get(), event_of(610, "\xE3\x81\x82 bob", 1));
  ASSERT_TRUE(utf8.has_value());
  EXPECT_EQ(utf8->name, "\xE3\x81\x82");
}

TEST_F(BroadcastSenderTest, TheFailureLineNamesTheErrorTypeOriginAndGeneration) {
  LinkEvent event = event_of(627, "zed hi");
  event.link_id = static_cast<std::uint32_t>(-3);
  EXPECT_EQ(sender_check_line(kPrivilegedBroadcastDropped, SenderCheckError::UnknownSender, event),
            "KORVANE_LINK_PRIVILEGED_BROADCAST_DROPPED error_id=unknown-sender message_type=627 origin=-3 "
            "generation=LinkGeneration(41)\n");
}

TEST_F(BroadcastSenderTest, AReportingUserMustMatchSpellingServerAndSession) {
  const LinkEvent event = event_of(750, "alice x");
  EXPECT_TRUE(find_reporting_user(directory.get(), "alice", event).has_value());
  EXPECT_FALSE(find_reporting_user(directory.get(), "ALICE", event).has_value());
  EXPECT_FALSE(find_reporting_user(directory.get(), "carol", event).has_value());
  EXPECT_FALSE(find_reporting_user(directory.get(), "dave", event).has_value());
  EXPECT_FALSE(find_reporting_user(directory.get(), "zed", event).has_value());
  EXPECT_FALSE(find_reporting_user(nullptr, "alice", event).has_value());
}

}  // namespace
}  // namespace korvane::link_events
