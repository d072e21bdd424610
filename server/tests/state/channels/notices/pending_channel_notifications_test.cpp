#include "state/channels/notices/pending_channel_notifications.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane::channel_notifications {
namespace {

using session_registry::EgressChannel;
using session_registry::SessionHandle;

SessionHandle handle(std::uint8_t n) {
  SessionHandle h;
  h.generation = n;
  return h;
}

protocol::Bytes frame(std::string_view text) { return protocol::Bytes::copy_of(text); }

std::vector<std::string> taken(session_registry::EgressReceiver& receiver, std::size_t* batches = nullptr) {
  std::vector<std::string> texts;
  while (auto message = receiver.try_take()) {
    if (batches) ++*batches;
    for (const auto& f : message->frames) texts.emplace_back(f.view());
  }
  return texts;
}

class PendingNotificationsTest : public ::testing::Test {
 protected:
  std::shared_ptr<const session_registry::UserEgress> egress(std::size_t member) const {
    return std::make_shared<const session_registry::UserEgress>(members[member].egress);
  }
  std::vector<ChannelNotification> three_members() {
    return {{{frame("406 a")}, handle(1), egress(0)},
            {{frame("406 b")}, handle(2), egress(1)},
            {{frame("410 a")}, handle(1), egress(0)},
            {{frame("406 c")}, handle(3), egress(2)}};
  }

  std::vector<EgressChannel> members = [] {
    std::vector<EgressChannel> made;
    for (int i = 0; i < 3; ++i) made.push_back(session_registry::create_client_egress(6400));
    return made;
  }();
  std::ostringstream diagnostics;
};

TEST_F(PendingNotificationsTest, ReleasingTheGuardDeliversOneBatchPerMember) {
  { PendingChannelNotifications guard(three_members(), diagnostics); }
  std::size_t batches = 0;
  EXPECT_EQ(taken(members[0].receiver, &batches), (std::vector<std::string>{"406 a", "410 a"}));
  EXPECT_EQ(batches, 1u);
  EXPECT_EQ(taken(members[1].receiver), (std::vector<std::string>{"406 b"}));
  EXPECT_EQ(taken(members[2].receiver), (std::vector<std::string>{"406 c"}));
  EXPECT_EQ(diagnostics.str(), "");
}

TEST_F(PendingNotificationsTest, ClosedQueuesAreCountedInOneLineAndNothingIsDeliveredTwice) {
  { auto gone = std::move(members[1].receiver); }
  { auto gone = std::move(members[2].receiver); }
  PendingChannelNotifications guard(three_members(), diagnostics);
  flush_membership_notices(guard);
  EXPECT_TRUE(guard.empty());
  flush_membership_notices(guard);
  { auto moved = std::move(guard); }
  EXPECT_EQ(taken(members[0].receiver).size(), 2u);
  EXPECT_EQ(diagnostics.str(),
            "OPENNAP_CHANNEL_NOTIFICATION_DROPPED command=channel-membership attempted=3 failed=2 queue_full=0 "
            "closed=2\n");
}

TEST_F(PendingNotificationsTest, SharedFramesGoToEachMemberAsAMessageOfItsOwn) {
  const auto addresses = std::make_shared<const std::vector<MemberAddress>>(std::vector<MemberAddress>{
      {egress(0), handle(1), true}, {egress(1), handle(2), false}, {nullptr, handle(4), true},
      {egress(2), handle(3), true}});
  const auto both = SharedFrameNotices{{frame("410 cp932"), frame("410 utf8")}, addresses};
  { PendingChannelNotifications guard(both, diagnostics); }
  std::size_t batches = 0;
  EXPECT_EQ(taken(members[0].receiver, &batches), (std::vector<std::string>{"410 utf8"}));
  EXPECT_EQ(batches, 1u);
  EXPECT_EQ(taken(members[1].receiver), (std::vector<std::string>{"410 cp932"}));
  EXPECT_EQ(taken(members[2].receiver), (std::vector<std::string>{"410 utf8"}));
  // The member without a queue is counted closed, once.
  EXPECT_EQ(diagnostics.str(),
            "OPENNAP_CHANNEL_NOTIFICATION_DROPPED command=channel-membership attempted=4 failed=1 queue_full=0 "
            "closed=1\n");

  // No CP932 frame: those members are left out, also from the list taken out.
  const auto utf8_only = SharedFrameNotices{{std::nullopt, frame("410 utf8")}, addresses};
  { PendingChannelNotifications guard(utf8_only, diagnostics); }
  EXPECT_EQ(taken(members[0].receiver), (std::vector<std::string>{"410 utf8"}));
  EXPECT_TRUE(taken(members[1].receiver).empty());
  EXPECT_EQ(taken(members[2].receiver), (std::vector<std::string>{"410 utf8"}));
  PendingChannelNotifications guard(utf8_only, diagnostics);
  const auto list = guard.take();
  EXPECT_TRUE(guard.empty());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].session, handle(3));
  ASSERT_EQ(list[2].frames.size(), 1u);
  EXPECT_EQ(list[2].frames[0].view(), "410 utf8");
  EXPECT_TRUE(taken(members[0].receiver).empty());
}

TEST_F(PendingNotificationsTest, AJoinReplyNobodyWaitsForStillNotifiesTheMembers) {
  auto joiner = session_registry::create_client_egress(6400);
  auto [slot, receiver] = rt::oneshot::channel<JoinReply>();
  { auto gone = std::move(receiver); }
  send_channel_reply(std::move(slot),
                     JoinReply{PendingChannelNotifications(three_members(), diagnostics), {frame("405 joined")}});
  EXPECT_TRUE(taken(joiner.receiver).empty());
  EXPECT_EQ(taken(members[1].receiver), (std::vector<std::string>{"406 b"}));
  EXPECT_EQ(taken(members[2].receiver), (std::vector<std::string>{"406 c"}));

  // Dropped without being sent: the same.
  { JoinReply dropped{PendingChannelNotifications(three_members(), diagnostics), {frame("405 joined")}}; }
  EXPECT_EQ(taken(members[2].receiver), (std::vector<std::string>{"406 c"}));
  EXPECT_EQ(diagnostics.str(), "");
}

}  // namespace
}  // namespace korvane::channel_notifications
