#include "state/channels/membership/texts/presence_notices.hpp"

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "registry_fixture.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::channel_membership {
namespace {

using channel_notifications::DeliveryCounts;
using channel_notifications::NotificationKind;
using channel_notifications::PendingChannelNotifications;
using testing::member;
using testing::session;

const std::string kEmojiText = "\xf0\x9f\x98\x80";  // no CP932 form

std::vector<std::string> payloads(const ChannelNotification& notification) {
  std::vector<std::string> out;
  for (const auto& frame : notification.frames) out.emplace_back(frame.view().substr(4));
  return out;
}

// The notifications by the recipient's session number.
std::map<int, std::vector<std::string>> by_recipient(const std::vector<ChannelNotification>& notifications) {
  std::map<int, std::vector<std::string>> out;
  for (const auto& n : notifications) {
    auto& list = out[n.session.id.bytes[15]];
    for (auto& p : payloads(n)) list.push_back(std::move(p));
  }
  return out;
}

struct PresenceNoticesTest : testing::RegistryFixture, ::testing::Test {
  PresenceChange change(std::string_view nick, std::uint64_t level, bool joined = true) {
    PresenceChange c;
    c.nick = nick;
    c.share_count = 12;
    c.link_speed = 4;
    c.level = level;
    c.joined = joined;
    c.server_alias = "hub";
    return c;
  }
};

TEST_F(PresenceNoticesTest, CloakedOperatorJoin) {
  add("#room", [](ChannelRecord& r) { r.operators = {"opuser"}; });
  join("#room", member("mod", 1, 2));
  join("#room", member("plain", 2, 1));
  join("#room", member("OpUser", 3, 1));
  auto c = change("admin", 3);
  c.cloaked = true;
  c.announce_operator = true;
  const auto notices = build_channel_presence_notices(registry, "#Room", c);
  ASSERT_TRUE(notices);
  EXPECT_FALSE(notices->encoding_failed);
  const auto got = by_recipient(notices->notifications);
  const std::string chanop = "#room Server Server hub set admin as operator on channel #room.";
  EXPECT_EQ(got.at(1), (std::vector<std::string>{"#room admin 12 4", chanop}));
  EXPECT_FALSE(got.contains(2));
  EXPECT_EQ(got.at(3), std::vector<std::string>{chanop});

  // Staff joining without the announce flag is not announced; a listed User always is.
  c.announce_operator = false;
  EXPECT_EQ(by_recipient(build_channel_presence_notices(registry, "#room", c)->notifications).at(1).size(), 1u);
  const auto listed = by_recipient(build_channel_presence_notices(registry, "#room", change("OPUSER", 1))->notifications);
  EXPECT_EQ(listed.at(1).size(), 2u);
  EXPECT_EQ(listed.at(2).size(), 1u);
  EXPECT_EQ(listed.at(3).size(), 2u);
}

TEST_F(PresenceNoticesTest, AnonymousChannelShowsAliasAndNoFiles) {
  add("#anon", [](ChannelRecord& r) {
    r.anonymous = true;
    r.anonymous_label = "Anon";
  });
  join("#anon", member("watcher", 1));
  const auto joined = build_channel_presence_notices(registry, "#anon", change("remote", 1));
  ASSERT_TRUE(joined);
  const std::string payload = payloads(joined->notifications.at(0)).at(0);
  EXPECT_TRUE(payload.starts_with("#anon [")) << payload;
  EXPECT_TRUE(payload.ends_with("]Anon 0 4")) << payload;
  const auto left = build_channel_presence_notices(registry, "#anon", change("remote", 1, false));
  EXPECT_EQ(payloads(left->notifications.at(0)).at(0), "#anon" + payload.substr(5, payload.size() - 9) + " 0 4");
  read([](ChannelRegistryState& s) {
    EXPECT_TRUE(s.channels.at("#anon").name_aliases.empty());
    EXPECT_TRUE(s.channels.at("#anon").anonymous_numbers.empty());
    return 0;
  });
}

TEST_F(PresenceNoticesTest, AMemberWhoCannotShowTheNickIsSkippedAlone) {
  add("#mixed");
  auto cp932 = member("sjis", 1);
  auto utf8 = member("modern", 2);
  utf8.utf8 = true;
  join("#mixed", cp932);
  join("#mixed", utf8);
  const std::string nick = "n" + kEmojiText;
  const auto notices = build_channel_presence_notices(registry, "#mixed", change(nick, 1));
  ASSERT_TRUE(notices);
  EXPECT_TRUE(notices->encoding_failed);
  const auto got = by_recipient(notices->notifications);
  EXPECT_FALSE(got.contains(1));
  EXPECT_EQ(got.at(2), std::vector<std::string>{"#mixed " + nick + " 12 4"});
}

TEST_F(PresenceNoticesTest, BadNamesAndUnknownChannels) {
  EXPECT_EQ(build_channel_presence_notices(registry, std::string(33, 'c'), change("x", 1)).error(),
            ChannelMembershipError::Encoding);
  const auto none = build_channel_presence_notices(registry, "#nowhere", change("x", 1));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->notifications.empty());
}

TEST_F(PresenceNoticesTest, LeavingEveryChannel) {
  add("#both");
  add("#solo");
  add("#kept", [](ChannelRecord& r) { r.registered = true; });
  add("#linked", [](ChannelRecord& r) { r.linked_member_counts = {{7, 1}}; });
  add("#cloak");
  auto leaving = member("Ann", 1);
  join("#both", leaving);
  join("#both", member("ANN", 2));  // the same user through another session
  join("#both", member("bob", 3));
  join("#solo", leaving);
  join("#kept", leaving);
  join("#linked", leaving);
  auto cloaked = member("ghost", 4, 3);
  cloaked.cloaked = true;
  join("#cloak", cloaked);
  join("#cloak", member("user", 5, 1));
  join("#cloak", member("staff", 6, 2));
  auto sjis = member("sjis", 7);
  join("#cloak", sjis);

  const auto report = leave_all_channels(registry, session(1));
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->notifications.empty());
  auto departed = report->departed_channels;
  std::sort(departed.begin(), departed.end());
  EXPECT_EQ(departed, (std::vector<std::string>{"#kept", "#linked", "#solo"}));
  read([](ChannelRegistryState& s) {
    EXPECT_FALSE(s.channels.contains("#solo"));
    EXPECT_TRUE(s.channels.contains("#kept"));
    EXPECT_TRUE(s.channels.contains("#linked"));
    EXPECT_EQ(s.channels.at("#both").members.size(), 2u);
    EXPECT_FALSE(s.session_channels.contains(session(1)));
    return 0;
  });

  const auto cloak = leave_all_channels(registry, session(4));
  ASSERT_TRUE(cloak);
  EXPECT_FALSE(cloak->encoding_failed);
  const auto got = by_recipient(cloak->notifications);
  EXPECT_FALSE(got.contains(5));  // a User does not see a cloaked user leave
  EXPECT_EQ(got.at(6), std::vector<std::string>{"#cloak ghost 0 0"});

  // Nobody left to tell: an unknown session ends quietly.
  const auto nothing = leave_all_channels(registry, session(99));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->departed_channels.empty());
}

TEST_F(PresenceNoticesTest, LeavingWithANickSomeMembersCannotShow) {
  add("#mixed");
  auto leaving = member("n" + kEmojiText, 1);
  leaving.utf8 = true;
  auto modern = member("modern", 2);
  modern.utf8 = true;
  join("#mixed", leaving);
  join("#mixed", member("sjis", 3));
  join("#mixed", modern);
  const auto report = leave_all_channels(registry, session(1));
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->encoding_failed);
  const auto got = by_recipient(report->notifications);
  EXPECT_FALSE(got.contains(3));
  EXPECT_EQ(got.at(2).size(), 1u);
  read([](ChannelRegistryState& s) {
    EXPECT_EQ(s.channels.at("#mixed").members.size(), 2u);
    return 0;
  });
}

// Delivery: one batch per recipient, drops counted, the holder delivers once.
struct Recipient {
  std::uint64_t id;  // each recipient is a session of its own
  session_registry::EgressChannel channel;
  std::shared_ptr<const session_registry::UserEgress> egress;
  Recipient(std::uint64_t byte_limit, std::uint64_t session_id)
      : id(session_id),
        channel(session_registry::create_client_egress(byte_limit)),
        egress(std::make_shared<const session_registry::UserEgress>(channel.egress)) {}
};

ChannelNotification notice_for(const Recipient& recipient, std::string_view text) {
  return ChannelNotification{{protocol::Bytes::copy_of(text)}, session(recipient.id), recipient.egress};
}

TEST(ChannelNotificationDelivery, CoalescesAndCountsDrops) {
  Recipient open(1 << 16, 1);
  Recipient full(64, 2);  // one slot
  Recipient gone(1 << 16, 3);
  ASSERT_TRUE(session_registry::try_send_user_egress(
      *full.egress, session_registry::EgressMessage::one_frame(protocol::Bytes::copy_of("x"))));
  { auto dropped = std::move(gone.channel.receiver); }

  std::vector<ChannelNotification> list;
  for (int i = 0; i < 10; ++i) list.push_back(notice_for(open, "n" + std::to_string(i)));
  list.push_back(notice_for(full, "f"));
  list.push_back(notice_for(gone, "g"));
  const auto counts = deliver_coalesced_notifications(std::move(list));
  EXPECT_EQ(counts, (DeliveryCounts{3, 1, 1, 2}));
  const auto batch = open.channel.receiver.try_take();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->frames.size(), 10u);
  EXPECT_FALSE(open.channel.receiver.try_take());

  std::ostringstream lines;
  report_dropped_notifications(counts, NotificationKind::Emote, lines);
  report_dropped_notifications(DeliveryCounts{4, 0, 0, 0}, NotificationKind::Public, lines);
  EXPECT_EQ(lines.str(), "OPENNAP_CHANNEL_NOTIFICATION_DROPPED command=channel-emote attempted=3 failed=2 queue_full=1 closed=1\n");
}

TEST(ChannelNotificationDelivery, AHolderDeliversOnce) {
  Recipient open(1 << 16, 1);
  {
    PendingChannelNotifications pending({notice_for(open, "a")});
    flush_membership_notices(pending);
    flush_membership_notices(pending);
  }
  EXPECT_TRUE(open.channel.receiver.try_take());
  EXPECT_FALSE(open.channel.receiver.try_take());
  { PendingChannelNotifications discarded({notice_for(open, "b")}); }
  const auto late = open.channel.receiver.try_take();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->frames.at(0).view(), "b");
}

}  // namespace
}  // namespace korvane::channel_membership

namespace korvane::channel_membership {
namespace {

using channel_notifications::DeliveryCounts;
using channel_notifications::NotificationKind;
using channel_notifications::PendingChannelNotifications;
using testing::member;
using testing::session;

struct CloakProjectionTest : testing::RegistryFixture, ::testing::Test {};

TEST_F(CloakProjectionTest, OrdinaryMembersSeeEveryTerminalLeaveAndReturn) {
  add("#a");
  add("#b", [](ChannelRecord& r) {
    r.anonymous = true;
    r.anonymous_label = "X";
  });
  auto first = member("Sam", 1, 2);
  first.share_count = 9;
  join("#a", first);
  join("#a", member("SAM", 2, 2));  // a second terminal of the same user
  join("#a", member("user", 3, 1));
  join("#a", member("mod", 4, 2));
  join("#b", member("sam", 2, 2));  // only the second terminal is here
  join("#b", member("leech", 5, 0));
  read([](ChannelRegistryState& s) {
    assign_member_number(s.channels.at("#b"), session(2), "sam");
    return 0;
  });

  const auto cloak = project_cloak_into_channels(registry, session(1), true);
  ASSERT_TRUE(cloak);
  auto got = by_recipient(*cloak);
  EXPECT_EQ(got.at(3), (std::vector<std::string>{"#a Sam 9 0", "#a SAM 0 0"}));
  ASSERT_EQ(got.at(5).size(), 1u);
  EXPECT_TRUE(got.at(5)[0].starts_with("#b [") && got.at(5)[0].ends_with("]X 0 0")) << got.at(5)[0];
  EXPECT_FALSE(got.contains(1) || got.contains(2) || got.contains(4));
  read([](ChannelRegistryState& s) {
    for (const auto& m : s.channels.at("#a").members) EXPECT_EQ(m.cloaked, m.nickname == "Sam" || m.nickname == "SAM");
    EXPECT_TRUE(s.channels.at("#b").members[0].cloaked);
    return 0;
  });

  const auto uncloak = by_recipient(*project_cloak_into_channels(registry, session(1), false));
  EXPECT_EQ(uncloak.at(3), (std::vector<std::string>{"#a Sam 9 0", "#a SAM 0 0"}));
  EXPECT_EQ(uncloak.size(), got.size());
  const auto first_frame = project_cloak_into_channels(registry, session(1), true)->at(0).frames.at(0);
  EXPECT_EQ(first_frame.view()[2], '\x97');  // 407 on cloak
  EXPECT_EQ(project_cloak_into_channels(registry, session(1), false)->at(0).frames.at(0).view()[2], '\x96');
}

TEST_F(CloakProjectionTest, SessionsOutsideEveryChannel) {
  add("#a");
  join("#a", member("sam", 2));
  join("#a", member("user", 3));
  ASSERT_TRUE(register_session_channel_index(registry, session(1)));
  const auto none = project_cloak_into_channels(registry, session(1), true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(project_cloak_into_channels(registry, session(9), true).error(), ChannelMembershipError::StaleSession);
}

}  // namespace
}  // namespace korvane::channel_membership

namespace korvane::channel_membership {
namespace level_projection_test {

using testing::member;
using testing::session;

std::map<int, std::vector<std::string>> level_notices_by_recipient(
    const std::expected<std::vector<ChannelNotification>, ChannelMembershipError>& projected) {
  std::map<int, std::vector<std::string>> out;
  if (!projected) return out;
  for (const auto& n : *projected) {
    for (const auto& frame : n.frames) {
      // The message type (406 or 407) ahead of the payload, so a wrong type shows.
      const auto bytes = frame.view();
      const int type = static_cast<unsigned char>(bytes[2]) | (static_cast<unsigned char>(bytes[3]) << 8);
      out[n.session.id.bytes[15]].push_back(std::to_string(type) + " " + std::string(bytes.substr(4)));
    }
  }
  return out;
}

struct LevelProjectionTest : testing::RegistryFixture, ::testing::Test {
  // #a: the target's first terminal with an ordinary member, a Moderator and a User on the
  // operator list; #b (anonymous): only the target's second terminal and a Leech.
  void SetUp() override {
    add("#a", [](ChannelRecord& r) { r.operators = {"LISTED"}; });
    add("#b", [](ChannelRecord& r) {
      r.anonymous = true;
      r.anonymous_label = "X";
    });
    auto first = member("Sam", 1, 1);
    first.share_count = 9;
    first.link_speed = 3;
    join("#a", first);
    join("#a", member("ann", 3, 1));
    join("#a", member("mod", 4, 2));
    join("#a", member("listed", 5, 1));
    join("#b", member("SAM", 2, 1));
    join("#b", member("leech", 6, 0));
    read([](ChannelRegistryState& s) {
      assign_member_number(s.channels.at("#b"), session(2), "sam");
      return 0;
    });
  }
};

TEST_F(LevelProjectionTest, OnlyACrossingOfTheModeratorBoundaryIsShown) {
  const LevelVisibilityTarget sam{.nick = "sam", .channels = {"#a"}, .local = true};
  struct Case {
    const char* name;
    std::uint64_t old_level;
    std::uint64_t new_level;
    int type;  // 0: no notices
  };
  const Case cases[] = {
      {"raised to Moderator: hidden", 1, 2, 407}, {"lowered to User: shown", 3, 1, 406},
      {"Leech to User", 0, 1, 0},                 {"Admin to Elite", 3, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = level_notices_by_recipient(project_channel_visibility(registry, sam, c.old_level, c.new_level));
    if (c.type == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    const std::string type = std::to_string(c.type);
    // Not the target's own terminals, not the Moderator, not the listed channel operator; #b
    // is found through the second terminal and shows its alias.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.at(3), std::vector<std::string>{type + " #a Sam 9 3"});
    ASSERT_EQ(got.at(6).size(), 1u);
    EXPECT_TRUE(got.at(6)[0].starts_with(type + " #b [") && got.at(6)[0].ends_with("]X 0 0")) << got.at(6)[0];
  }
}

TEST_F(LevelProjectionTest, ALinkedUserIsShownInTheChannelsItIsListedIn) {
  add("#far");
  join("#far", member("bea", 7, 1));
  const LevelVisibilityTarget far{
      .nick = "far", .channels = {"#FAR", "bad\nname"}, .local = false, .share_count = 4, .link_speed = 6};
  const auto got = level_notices_by_recipient(project_channel_visibility(registry, far, 2, 0));
  EXPECT_EQ(got, (std::map<int, std::vector<std::string>>{{7, {"406 #far far 4 6"}}}));
  // Not local: a member entry of the same name elsewhere does not add its channel.
  const LevelVisibilityTarget listed_nowhere{.nick = "Sam", .channels = {}, .local = false};
  EXPECT_TRUE(project_channel_visibility(registry, listed_nowhere, 1, 2)->empty());
}

TEST_F(LevelProjectionTest, TheMemberLevelFollowsEveryTerminal) {
  ASSERT_TRUE(project_channel_member_level(registry, "sAm", 2));
  const auto levels = read([](ChannelRegistryState& s) {
    std::map<std::string, int> out;
    for (const auto& [key, channel] : s.channels) {
      for (const auto& m : channel.members) out[key + " " + m.nickname] = m.level;
    }
    return out;
  });
  EXPECT_EQ(levels, (std::map<std::string, int>{{"#a Sam", 2},
                                                {"#a ann", 1},
                                                {"#a mod", 2},
                                                {"#a listed", 1},
                                                {"#b SAM", 2},
                                                {"#b leech", 0}}));
  EXPECT_EQ(snapshot_session_channels(registry, session(1)).value(), std::vector<std::string>{"#a"});
  EXPECT_TRUE(snapshot_session_channels(registry, session(9)).value().empty());
}

TEST_F(LevelProjectionTest, APoisonedRegistryFailsEachStep) {
  try {
    (void)registry.state->with([](ChannelRegistryState&) -> int { throw 1; });
  } catch (int) {
  }
  const LevelVisibilityTarget sam{.nick = "sam", .channels = {"#a"}, .local = true};
  EXPECT_EQ(project_channel_visibility(registry, sam, 1, 2).error(), ChannelMembershipError::LockPoisoned);
  EXPECT_EQ(project_channel_member_level(registry, "sam", 2).error(), ChannelMembershipError::LockPoisoned);
  EXPECT_EQ(snapshot_session_channels(registry, session(1)).error(), ChannelMembershipError::LockPoisoned);
}

}  // namespace level_projection_test
}  // namespace korvane::channel_membership
