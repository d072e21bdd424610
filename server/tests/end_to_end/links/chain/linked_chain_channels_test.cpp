// A channel across a chain of three real servers on loopback: A (127.0.0.1) dials B (127.0.0.2)
// and B dials C (127.0.0.3), each with the registered channel #music. alice on A and bob on C
// join it and see each other; their lines cross both ways; a topic the Moderator amod sets on A
// reaches bob on C, and the moderated mode amod sets there holds on C until amod gives bob a
// voice; operator status amod gives bob lets him set the topic on C; amod's kick of bob takes him
// out of the channel on C; alice's invitation brings bob back into it by a join naming a number;
// when A muzzles alice for flooding, a member on B is told; amod's clear of #music empties it on C
// too; a channel amod makes on A is in C's channel list, and its drop of #music removes it from C's.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_channels_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kPartType = 401;
constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kPartNoticeType = 407;
constexpr std::uint16_t kInviteType = 430;
constexpr std::uint16_t kServerNoticeType = 404;
constexpr std::uint16_t kPublicType = 402;
constexpr std::uint16_t kRelayedPublicType = 403;
constexpr std::uint16_t kJoinNoticeType = 406;
constexpr std::uint16_t kMemberListType = 408;
constexpr std::uint16_t kTopicType = 410;
constexpr std::uint16_t kKickType = 829;
constexpr std::uint16_t kModeType = 10209;
constexpr std::uint16_t kVoiceGiveType = 10211;
constexpr std::uint16_t kOperatorGiveType = 10204;
constexpr std::uint16_t kChannelListType = 617;
constexpr std::uint16_t kChannelListEntryType = 618;
constexpr std::uint16_t kClearType = 820;
constexpr std::uint16_t kCreateType = 8114;
constexpr std::uint16_t kDropType = 10207;
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainChannelsTest : public LinkedChainFixture {
 protected:
  void SetUp() override {
    const auto music = [](const db::MainDatabase& database) {
      store_seeded_channels(database, {{.name = "#music", .topic = "first topic"}});
    };
    const auto music_and_moderator = [&](const db::MainDatabase& database) {
      music(database);
      store_account(database, "amod", "apass", 2);
    };
    // Once started, C has taken B's state too (A hears of C once B has taken C's).
    ASSERT_NO_FATAL_FAILURE(start_chain(music_and_moderator, music, music));
    alice = log_in_to(a, "alice");
    bob = log_in_to(c, "bob");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(whois_until(*bob, "alice", kWhoisOnlineType, kWait)) << all_stderr();
    ASSERT_TRUE(whois_until(*alice, "bob", kWhoisOnlineType, kWait)) << all_stderr();
    // alice first, then bob: she reads his join, and his server lists her among the members.
    ASSERT_TRUE(alice->send(kJoinType, "#music"));
    ASSERT_TRUE(next_of(*alice, kMemberListType, "#music alice")) << all_stderr();
    ASSERT_TRUE(whois_in_channel(*bob, "alice")) << all_stderr();
    ASSERT_TRUE(bob->send(kJoinType, "#music"));
  }

  static std::optional<LoopbackFrame> next_of(LoopbackFrameConnection& client, std::uint16_t type,
                                              std::string_view prefix, Clock::duration limit = kWait) {
    return client.next_matching(
        [&](const LoopbackFrame& f) { return f.type == type && f.payload.starts_with(prefix); }, limit);
  }

  // Whether a whois of `nick` lists #music among the user's channels (or, with `in` false, no
  // longer does), asked again until it does.
  static bool whois_in_channel(LoopbackFrameConnection& client, const std::string& nick, bool in = true) {
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      const auto answer = whois_until(client, nick, kWhoisOnlineType, kWait);
      if (answer && (answer->payload.find("#music") != std::string::npos) == in) return true;
    }
    return false;
  }

  // The 618 row of the channel in the client's channel list once the list shows it (with `shown`
  // false: an empty text once it no longer does), asked again until then; none when the wait
  // ran out.
  static std::optional<std::string> channel_row(LoopbackFrameConnection& client, const std::string& channel,
                                                bool shown = true) {
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      if (!client.send(kChannelListType, "")) return std::nullopt;
      std::optional<std::string> row;
      while (auto frame = client.next_matching(
                 [](const LoopbackFrame& f) { return f.type == kChannelListEntryType || f.type == kChannelListType; },
                 kWait)) {
        if (frame->type == kChannelListType) break;
        if (frame->payload.starts_with(channel + " ")) row = frame->payload;
      }
      if (row.has_value() == shown) return shown ? row : std::optional<std::string>("");
    }
    return std::nullopt;
  }

  // Once alice has seen bob join, the Moderator amod logs in on A and joins #music too.
  void join_moderator() {
    ASSERT_TRUE(next_of(*alice, kJoinNoticeType, "#music bob")) << all_stderr();
    amod = log_in_to(a, "amod", "apass");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(amod->send(kJoinType, "#music"));
    ASSERT_TRUE(next_of(*amod, kMemberListType, "#music amod")) << all_stderr();
    // C has heard of amod's join (C's observer reads it in amod's whois).
    ASSERT_TRUE(whois_in_channel(*c.observer, "amod")) << all_stderr();
  }

  std::unique_ptr<LoopbackFrameConnection> alice;
  std::unique_ptr<LoopbackFrameConnection> bob;
  std::unique_ptr<LoopbackFrameConnection> amod;
};

TEST_F(LinkedChainChannelsTest, MembersOnBothEndsSeeEachOtherAndReadEachOthersLines) {
  ASSERT_TRUE(next_of(*alice, kJoinNoticeType, "#music bob")) << all_stderr();
  ASSERT_TRUE(next_of(*bob, kMemberListType, "#music alice")) << all_stderr();

  ASSERT_TRUE(alice->send(kPublicType, "#music hello from a"));
  const auto on_c = next_of(*bob, kRelayedPublicType, "#music alice ");
  ASSERT_TRUE(on_c) << all_stderr();
  EXPECT_EQ(on_c->payload, "#music alice hello from a");
  ASSERT_TRUE(bob->send(kPublicType, "#music hello from c"));
  const auto on_a = next_of(*alice, kRelayedPublicType, "#music bob ");
  ASSERT_TRUE(on_a) << all_stderr();
  EXPECT_EQ(on_a->payload, "#music bob hello from c");
}

TEST_F(LinkedChainChannelsTest, ATopicAndAModeSetOnTheFirstServerHoldOnTheLast) {
  ASSERT_NO_FATAL_FAILURE(join_moderator());

  ASSERT_TRUE(amod->send(kTopicType, "#music new topic on a"));
  const auto topic = bob->next_matching(
      [](const LoopbackFrame& f) { return f.payload.find("new topic on a") != std::string::npos; }, kWait);
  ASSERT_TRUE(topic) << all_stderr();

  // C's Elite observer asks for the channel's modes until they show the new one.
  ASSERT_TRUE(amod->send(kModeType, "#music +m"));
  LoopbackFrameConnection& watcher = *c.observer;
  const auto deadline = Clock::now() + kWait;
  bool moderated = false;
  while (!moderated && Clock::now() < deadline) {
    ASSERT_TRUE(watcher.send(kModeType, "#music"));
    const auto summary = watcher.next_matching(
        [](const LoopbackFrame& f) { return f.payload.find("#music") != std::string::npos && f.type == 404; },
        std::chrono::seconds(1));
    moderated = summary && summary->payload.find("MODERATED") != std::string::npos;
  }
  ASSERT_TRUE(moderated) << all_stderr();

  // bob may not speak on C until amod gives him a voice on A; then his line reaches alice. C
  // refuses the line before the voice is given: nothing orders bob's line on C after amod's voice
  // from A otherwise, and a line C takes once the voice has crossed is one bob may speak.
  ASSERT_TRUE(bob->send(kPublicType, "#music muted line"));
  ASSERT_TRUE(next_of(*bob, kServerNoticeType, "You are muzzled")) << all_stderr();
  ASSERT_TRUE(amod->send(kVoiceGiveType, "#music bob"));
  std::optional<LoopbackFrame> heard;
  const auto voiced_by = Clock::now() + kWait;
  while (!heard && Clock::now() < voiced_by) {
    ASSERT_TRUE(bob->send(kPublicType, "#music voiced line"));
    heard = next_of(*alice, kRelayedPublicType, "#music bob ", std::chrono::seconds(1));
  }
  ASSERT_TRUE(heard) << all_stderr();
  EXPECT_EQ(heard->payload, "#music bob voiced line") << "a line from before the voice crossed";
}

TEST_F(LinkedChainChannelsTest, AKickOnTheFirstServerTakesTheMemberOutOnTheLast) {
  ASSERT_NO_FATAL_FAILURE(join_moderator());

  ASSERT_TRUE(amod->send(kKickType, "#music bob enough"));
  const auto told = bob->next_matching(
      [](const LoopbackFrame& f) { return f.payload.find("enough") != std::string::npos; }, kWait);
  ASSERT_TRUE(told) << all_stderr();
  EXPECT_TRUE(whois_in_channel(*c.observer, "bob", false)) << all_stderr();
}

TEST_F(LinkedChainChannelsTest, AnInvitationMadeOnTheFirstServerLetsTheUserOnTheLastJoinByIt) {
  // bob leaves first; alice, in the channel on A, invites him back.
  ASSERT_TRUE(next_of(*alice, kJoinNoticeType, "#music bob")) << all_stderr();
  ASSERT_TRUE(bob->send(kPartType, "#music"));
  ASSERT_TRUE(next_of(*alice, kPartNoticeType, "#music bob")) << all_stderr();
  ASSERT_TRUE(alice->send(kInviteType, "bob #music"));
  const auto notice = next_of(*bob, kServerNoticeType, "You were invited to channel #music by alice");
  ASSERT_TRUE(notice) << all_stderr();
  const auto invitation = next_of(*bob, kInviteType, "alice ");
  ASSERT_TRUE(invitation) << all_stderr();
  EXPECT_EQ(invitation->payload, "alice #music \"first topic\" 0 0");

  // C kept the invitation: a join naming only a number enters #music, and alice reads it on A.
  ASSERT_TRUE(bob->send(kJoinType, "1"));
  ASSERT_TRUE(next_of(*bob, kJoinAckType, "#music")) << all_stderr();
  ASSERT_TRUE(next_of(*alice, kJoinNoticeType, "#music bob")) << all_stderr();
}

TEST_F(LinkedChainChannelsTest, AFlooderMuzzledOnTheFirstServerIsToldToTheMembersOfTheNext) {
  auto carl = log_in_to(b, "carl");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(carl->send(kJoinType, "#music"));
  ASSERT_TRUE(next_of(*carl, kMemberListType, "#music alice")) << all_stderr();
  // Ten identical lines pass; the eleventh muzzles alice on A, which tells the linked servers.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(alice->send(kPublicType, "#music buy now"));
  ASSERT_TRUE(next_of(*alice, kRelayedPublicType, "#music Server You are muzzled")) << all_stderr();
  EXPECT_TRUE(next_of(*carl, kRelayedPublicType, "#music Server Server muzzled alice for flooding")) << all_stderr();
}

TEST_F(LinkedChainChannelsTest, OperatorStatusGivenOnTheFirstServerHoldsOnTheLast) {
  ASSERT_NO_FATAL_FAILURE(join_moderator());

  // Made an operator from A, bob may set the topic on C (the channel has no TOPIC mode), and
  // alice reads it on A.
  ASSERT_TRUE(amod->send(kOperatorGiveType, "#music bob"));
  std::optional<LoopbackFrame> topic;
  const auto deadline = Clock::now() + kWait;
  while (!topic && Clock::now() < deadline) {
    ASSERT_TRUE(bob->send(kTopicType, "#music set by bob"));
    topic = alice->next_matching(
        [](const LoopbackFrame& f) { return f.payload.find("set by bob") != std::string::npos; },
        std::chrono::seconds(1));
  }
  EXPECT_TRUE(topic) << all_stderr();
}

TEST_F(LinkedChainChannelsTest, AClearOnTheFirstServerEmptiesTheChannelOnTheLast) {
  ASSERT_NO_FATAL_FAILURE(join_moderator());

  ASSERT_TRUE(amod->send(kClearType, "#music tidy up"));
  ASSERT_TRUE(next_of(*alice, kPartType, "#music")) << all_stderr();
  // C takes bob out of the channel it keeps (registered there too) and tells him so.
  ASSERT_TRUE(next_of(*bob, kPartType, "#music")) << all_stderr();
  // C's operator is told who cleared it and why.
  EXPECT_TRUE(c.observer->next_matching(
      [](const LoopbackFrame& f) {
        return f.payload.find("amod") != std::string::npos && f.payload.find("tidy up") != std::string::npos;
      },
      kWait))
      << all_stderr();
  EXPECT_TRUE(whois_in_channel(*c.observer, "bob", false)) << all_stderr();
  // Nobody of A is in it on C any more either.
  EXPECT_TRUE(whois_in_channel(*c.observer, "alice", false)) << all_stderr();
}

TEST_F(LinkedChainChannelsTest, AChannelMadeOnTheFirstServerIsInTheLastServersChannelList) {
  ASSERT_NO_FATAL_FAILURE(join_moderator());

  ASSERT_TRUE(amod->send(kCreateType, "#fresh"));
  // C's operator is told who made it.
  EXPECT_TRUE(c.observer->next_matching(
      [](const LoopbackFrame& f) {
        return f.payload.find("amod") != std::string::npos && f.payload.find("#fresh") != std::string::npos;
      },
      kWait))
      << all_stderr();
  const auto listed = channel_row(*bob, "#fresh");
  ASSERT_TRUE(listed) << all_stderr();
  EXPECT_NE(listed->find("Welcome to the #fresh channel."), std::string::npos) << *listed;
}

TEST_F(LinkedChainChannelsTest, ADropOnTheFirstServerRemovesTheChannelOnTheLast) {
  ASSERT_NO_FATAL_FAILURE(join_moderator());
  ASSERT_TRUE(channel_row(*bob, "#music")) << all_stderr();

  ASSERT_TRUE(amod->send(kDropType, "#music gone"));
  ASSERT_TRUE(next_of(*bob, kPartType, "#music")) << all_stderr();
  // C has dropped the channel it kept registered, so it is in C's list no more.
  EXPECT_TRUE(channel_row(*bob, "#music", false)) << all_stderr();
}

}  // namespace linked_chain_channels_end_to_end
}  // namespace korvane::end_to_end
