// Over the real binary, a Moderator (A) and two Users (B, C) in one registered channel: C's emote
// (824) reaches A and B; A's operators' emote (8118) only the channel's operators; A kicks B
// (829); A bans C (422), C's next join is refused, A lists (420) and lifts (423) the ban; A
// invites B (430), B joins by the number, and a second invitation tells A that B is in already;
// A clears the channel (820); A creates a channel (8114) that is still listed after a restart on
// the same data root, and drops it (10207). A registered channel's bans, a removal among them,
// are what it serves after the server is killed (-9) and started again.

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "clients/loopback_server_test.hpp"
#include "state/channels/store/channel_store.hpp"

namespace korvane::end_to_end {
namespace channel_moderation_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPart = 401;
constexpr std::uint16_t kErrorNotice = 404;
constexpr std::uint16_t kJoinAck = 405;
constexpr std::uint16_t kMemberLeft = 407;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kBanList = 420;
constexpr std::uint16_t kBanEntry = 421;
constexpr std::uint16_t kBan = 422;
constexpr std::uint16_t kUnban = 423;
constexpr std::uint16_t kInvite = 430;
constexpr std::uint16_t kChannelList = 617;
constexpr std::uint16_t kChannelListEntry = 618;
constexpr std::uint16_t kClear = 820;
constexpr std::uint16_t kEmote = 824;
constexpr std::uint16_t kKick = 829;
constexpr std::uint16_t kCreate = 8114;
constexpr std::uint16_t kOperatorEmote = 8118;
constexpr std::uint16_t kDrop = 10207;

class ChannelModerationEndToEnd : public SeededChannelServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_with_channels({{.name = "#lobby", .topic = "Talk here"}}));
  }

  void join(LoopbackFrameConnection& client, std::string_view channel = "#lobby") {
    EXPECT_TRUE(client.send(kJoin, channel));
    EXPECT_TRUE(client.frames_until(kJoinListEnd, 10s)) << server->err_text();
  }

  // The channel names of the channel list (618 rows up to the 617 end).
  std::vector<std::string> listed_channels(LoopbackFrameConnection& client) {
    std::vector<std::string> names;
    EXPECT_TRUE(client.send(kChannelList, ""));
    while (auto frame = client.next(10s)) {
      if (frame->type == kChannelList) break;
      if (frame->type == kChannelListEntry) names.push_back(frame->payload.substr(0, frame->payload.find(' ')));
    }
    return names;
  }
};

TEST_F(ChannelModerationEndToEnd, EmotesKickBansInvitationClearCreateAndDrop) {
  auto a = log_in("amod", "apass");
  auto b = log_in("ben");
  auto c = log_in("cat");
  ASSERT_FALSE(HasFailure());
  join(*a);
  join(*b);
  join(*c);

  // C's emote reaches the others.
  ASSERT_TRUE(c->send(kEmote, "#lobby \"waves hello\""));
  const auto emote_of = [](LoopbackFrameConnection& client) {
    return client.next_matching([](const LoopbackFrame& f) { return f.type == kEmote && f.payload.starts_with("#lobby cat "); },
                                10s);
  };
  const auto at_a = emote_of(*a);
  const auto at_b = emote_of(*b);
  ASSERT_TRUE(at_a.has_value() && at_b.has_value());
  EXPECT_NE(at_a->payload.find("waves hello"), std::string::npos);
  EXPECT_EQ(at_b->payload, at_a->payload);

  // A's operators' emote: A (the channel's only operator) sees it, B and C do not.
  ASSERT_TRUE(a->send(kOperatorEmote, "#lobby \"Ops meet now\""));
  EXPECT_TRUE(heard_text(*a, "Ops meet now"));
  // B's next text is C's later emote: the operators' one never came.
  ASSERT_TRUE(c->send(kEmote, "#lobby \"after the ops\""));
  const auto next_text = b->next_matching(
      [](const LoopbackFrame& f) {
        return f.payload.find("Ops meet now") != std::string::npos || f.payload.find("after the ops") != std::string::npos;
      },
      10s);
  ASSERT_TRUE(next_text.has_value());
  EXPECT_NE(next_text->payload.find("after the ops"), std::string::npos);

  // A kicks B: B gets the notice and its part, A and C see B leave.
  ASSERT_TRUE(a->send(kKick, "#lobby ben \"too loud\""));
  EXPECT_TRUE(heard_text(*b, "amod kicked ben out of channel #lobby: "));
  EXPECT_TRUE(heard(*b, kPart, "#lobby"));
  EXPECT_TRUE(a->next_matching([](const LoopbackFrame& f) { return f.type == kMemberLeft && f.payload.starts_with("#lobby ben "); }, 10s));
  EXPECT_TRUE(c->next_matching([](const LoopbackFrame& f) { return f.type == kMemberLeft && f.payload.starts_with("#lobby ben "); }, 10s));

  // A bans C; C leaves, and its next join is refused with the ban's reply.
  ASSERT_TRUE(a->send(kBan, "#lobby cat"));
  // The ban is stored on the blocking pool: C's join waits for A's notice of it.
  EXPECT_TRUE(heard_text(*a, "amod banned cat!* on #lobby"));
  ASSERT_TRUE(c->send(kPart, "#lobby"));
  EXPECT_TRUE(heard(*c, kPart, "#lobby"));
  ASSERT_TRUE(c->send(kJoin, "#lobby"));
  const auto refusal = c->next_matching([](const LoopbackFrame& f) { return f.type == kErrorNotice || f.type == kJoinAck; }, 10s);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->type, kErrorNotice);
  EXPECT_EQ(refusal->payload, "permission denied");

  // A lists the bans and lifts the one.
  ASSERT_TRUE(a->send(kBanList, "#lobby"));
  EXPECT_TRUE(heard(*a, kBanEntry, "#lobby cat!*"));
  EXPECT_TRUE(heard(*a, kBanList, "#lobby"));
  ASSERT_TRUE(a->send(kUnban, "#lobby cat"));
  ASSERT_TRUE(a->send(kBanList, "#lobby"));
  const auto after = a->next_matching([](const LoopbackFrame& f) { return f.type == kBanEntry || f.type == kBanList; }, 10s);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->type, kBanList);  // no entry left
  join(*c);

  // A invites B, who joins by the number.
  ASSERT_TRUE(a->send(kInvite, "ben #lobby"));
  EXPECT_TRUE(heard(*b, kErrorNotice, "You were invited to channel #lobby by amod"));
  EXPECT_TRUE(heard(*b, kInvite, "amod #lobby \"Talk here\" 0 0"));
  ASSERT_TRUE(b->send(kJoin, "1"));
  EXPECT_TRUE(heard(*b, kJoinAck, "#lobby"));
  EXPECT_TRUE(b->frames_until(kJoinListEnd, 10s));
  // Invited again, now a member: A is told so, with the name as A typed it.
  ASSERT_TRUE(a->send(kInvite, "BEN #lobby"));
  EXPECT_TRUE(heard(*a, kErrorNotice, "BEN is already in channel #lobby."));

  // A clears the channel: every member is out.
  ASSERT_TRUE(a->send(kClear, "#lobby \"spring cleaning\""));
  EXPECT_TRUE(heard(*a, kPart, "#lobby"));
  EXPECT_TRUE(heard(*b, kPart, "#lobby"));
  EXPECT_TRUE(heard(*c, kPart, "#lobby"));

  // A creates #club; after a restart on the same data root it is still listed.
  ASSERT_TRUE(a->send(kCreate, "#club"));
  const auto listed = listed_channels(*a);
  EXPECT_NE(std::ranges::find(listed, "#club"), listed.end());
  a.reset();
  b.reset();
  c.reset();
  stop();
  ASSERT_NO_FATAL_FAILURE(serve());
  auto again = log_in("amod", "apass");
  ASSERT_FALSE(HasFailure());
  const auto restarted = listed_channels(*again);
  EXPECT_NE(std::ranges::find(restarted, "#club"), restarted.end());

  // A drops #club: it is gone from the list.
  ASSERT_TRUE(again->send(kDrop, "#club \"not needed\""));
  const auto dropped = listed_channels(*again);
  EXPECT_EQ(std::ranges::find(dropped, "#club"), dropped.end());
  EXPECT_NE(std::ranges::find(dropped, "#lobby"), dropped.end());
  stop();
}

// The bans of a registered channel are kept with it: after a kill and a restart the list is the
// one last shown (a ban taken back stays gone) and the banned name is still refused.
TEST_F(ChannelModerationEndToEnd, ARegisteredChannelsBansOutliveAKill) {
  auto a = log_in("amod", "apass");
  ASSERT_FALSE(HasFailure());
  join(*a);
  ASSERT_TRUE(a->send(kBan, "#lobby cat"));
  EXPECT_TRUE(heard_text(*a, "amod banned cat!* on #lobby"));
  ASSERT_TRUE(a->send(kBan, "#lobby dan"));
  EXPECT_TRUE(heard_text(*a, "amod banned dan!* on #lobby"));
  ASSERT_TRUE(a->send(kUnban, "#lobby dan"));
  const auto bans_of = [](LoopbackFrameConnection& client) {
    std::vector<std::string> entries;
    EXPECT_TRUE(client.send(kBanList, "#lobby"));
    while (auto frame = client.next_matching(
               [](const LoopbackFrame& f) { return f.type == kBanEntry || f.type == kBanList; }, 10s)) {
      if (frame->type == kBanList) break;
      entries.push_back(frame->payload);
    }
    return entries;
  };
  // The list is read after the removal was stored: a command's reply follows its predecessors'.
  EXPECT_EQ(bans_of(*a), std::vector<std::string>{"#lobby cat!*"});
  a.reset();
  (void)server->finish_while_signalling(SIGKILL);
  ASSERT_NO_FATAL_FAILURE(serve());

  auto again = log_in("amod", "apass");
  auto c = log_in("cat");
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(bans_of(*again), std::vector<std::string>{"#lobby cat!*"});
  ASSERT_TRUE(c->send(kJoin, "#lobby"));
  const auto refusal =
      c->next_matching([](const LoopbackFrame& f) { return f.type == kErrorNotice || f.type == kJoinAck; }, 10s);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->type, kErrorNotice);
}

}  // namespace channel_moderation_end_to_end
}  // namespace korvane::end_to_end
