// Over the real binary, a hundred clients in one channel: each join answers the members so far,
// the Moderator's full channel list counts them all, a topic reaches everyone, a kicked member
// is parted and can no longer speak there, a banned mask keeps a matching login out, an invited
// user joins by the invitation's number once, a flooder is muzzled with every member told, and a
// part reaches every member exactly once; several members speaking at once reach every member,
// each speaker's lines in its order and the channel's lines in one order for all.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace channel_crowd_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPart = 401;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kPublicDelivered = 403;
constexpr std::uint16_t kErrorNotice = 404;
constexpr std::uint16_t kJoinAck = 405;
constexpr std::uint16_t kMemberLeft = 407;
constexpr std::uint16_t kJoinRow = 408;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kTopic = 410;
constexpr std::uint16_t kBanList = 420;
constexpr std::uint16_t kBanEntry = 421;
constexpr std::uint16_t kBan = 422;
constexpr std::uint16_t kInvite = 430;
constexpr std::uint16_t kAllChannels = 827;
constexpr std::uint16_t kKick = 829;

constexpr int kCrowd = 100;  // the Moderator and 99 Users

class ChannelCrowdEndToEnd : public SeededChannelServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_with_channels({{.name = "#lobby", .topic = "Talk here"}}));
  }

  // The 408 rows of the join's reply, or -1 when the reply never ended.
  int join_rows(LoopbackFrameConnection& client) {
    EXPECT_TRUE(client.send(kJoin, "#lobby"));
    const auto reply = client.frames_until(kJoinListEnd, 30s);
    if (!reply) return -1;
    int rows = 0;
    for (const auto& frame : *reply) rows += frame.type == kJoinRow ? 1 : 0;
    return rows;
  }
};

TEST_F(ChannelCrowdEndToEnd, AHundredMembersJoinTalkAndLeave) {
  std::vector<std::unique_ptr<LoopbackFrameConnection>> members;
  std::vector<std::string> names;
  members.push_back(log_in(kSeededModerator, kSeededModeratorPassword));
  names.emplace_back(kSeededModerator);
  for (int i = 1; i < kCrowd; ++i) {
    names.push_back(fmt::format("user{:02}", i));
    members.push_back(log_in(names.back()));
  }
  ASSERT_FALSE(HasFailure()) << server->err_text();
  for (int i = 0; i < kCrowd; ++i) {
    ASSERT_EQ(join_rows(*members[i]), i + 1) << names[i] << " " << server->err_text();
  }
  auto& moderator = *members[0];

  // The Moderator's full list counts every member.
  ASSERT_TRUE(moderator.send(kAllChannels, ""));
  EXPECT_TRUE(heard(moderator, kErrorNotice, fmt::format("[{}] #lobby", kCrowd)));
  EXPECT_TRUE(heard(moderator, kErrorNotice, "."));

  // A topic reaches every member.
  ASSERT_TRUE(moderator.send(kTopic, "#lobby Crowd night"));
  for (int i = 0; i < kCrowd; ++i) EXPECT_TRUE(heard(*members[i], kTopic, "#lobby Crowd night")) << names[i];

  // The kicked member gets its part and can no longer speak in the channel.
  auto& kicked = *members[1];
  ASSERT_TRUE(moderator.send(kKick, "#lobby user01 \"enough\""));
  EXPECT_TRUE(heard(kicked, kPart, "#lobby"));
  ASSERT_TRUE(kicked.send(kPublic, "#lobby still here?"));
  const auto still_here = [](const LoopbackFrame& f) {
    return f.type == kPublicDelivered && f.payload.find("still here?") != std::string::npos;
  };
  EXPECT_FALSE(kicked.next_matching(still_here, 300ms));
  EXPECT_FALSE(members[2]->next_matching(still_here, 300ms));

  // A banned mask keeps a matching login out of the channel.
  ASSERT_TRUE(moderator.send(kBan, "#lobby badguy*"));
  // The moderator's own commands run in order: once its ban list shows the mask, the ban holds
  // for the other sessions' joins too.
  ASSERT_TRUE(moderator.send(kBanList, "#lobby"));
  ASSERT_TRUE(moderator.next_matching(
      [](const LoopbackFrame& f) { return f.type == kBanEntry && f.payload.find("badguy*") != std::string::npos; },
      10s));
  auto banned = log_in("badguy7");
  ASSERT_TRUE(banned->connected());
  ASSERT_TRUE(banned->send(kJoin, "#lobby"));
  const auto refusal =
      banned->next_matching([](const LoopbackFrame& f) { return f.type == kErrorNotice || f.type == kJoinAck; }, 10s);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->type, kErrorNotice);
  EXPECT_EQ(refusal->payload, "permission denied");

  // A member invites the kicked user, who joins by the invitation's number.
  ASSERT_TRUE(members[2]->send(kInvite, "user01 #lobby"));
  EXPECT_TRUE(heard(kicked, kErrorNotice, "You were invited to channel #lobby by user02"));
  ASSERT_TRUE(kicked.send(kJoin, "1"));
  EXPECT_TRUE(heard(kicked, kJoinAck, "#lobby"));
  EXPECT_TRUE(kicked.frames_until(kJoinListEnd, 30s));
  // The invitation served that join: out again, the same number no longer leads into #lobby.
  ASSERT_TRUE(kicked.send(kPart, "#lobby"));
  EXPECT_TRUE(heard(kicked, kPart, "#lobby"));
  ASSERT_TRUE(kicked.send(kJoin, "1"));
  const auto second =
      kicked.next_matching([](const LoopbackFrame& f) { return f.type == kErrorNotice || f.type == kJoinAck; }, 10s);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->type == kJoinAck && second->payload == "#lobby");
  EXPECT_GT(join_rows(kicked), 0);

  // A flooder: ten identical lines pass, the eleventh muzzles it and every member is told.
  auto& flooder = *members[3];
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(flooder.send(kPublic, "#lobby buy now"));
    ASSERT_TRUE(heard(flooder, kPublicDelivered, "#lobby user03 buy now")) << i;
  }
  ASSERT_TRUE(flooder.send(kPublic, "#lobby buy now"));
  EXPECT_TRUE(heard(flooder, kPublicDelivered, "#lobby Server You are muzzled by server because of flooding"));
  for (int i = 0; i < kCrowd; ++i) {
    if (i == 3) continue;
    EXPECT_TRUE(heard(*members[i], kPublicDelivered, "#lobby Server Server muzzled user03 for flooding")) << names[i];
  }

  // A part reaches every other member once: each counts it up to the Moderator's closing line.
  ASSERT_TRUE(members[4]->send(kPart, "#lobby"));
  EXPECT_TRUE(heard(*members[4], kPart, "#lobby"));
  ASSERT_TRUE(moderator.send(kPublic, "#lobby that is all"));
  for (int i = 0; i < kCrowd; ++i) {
    if (i == 4) continue;
    int parts = 0;
    bool closed = false;
    while (auto frame = members[i]->next(30s)) {
      if (frame->type == kMemberLeft && frame->payload.starts_with("#lobby user04 ")) ++parts;
      if (frame->type == kPublicDelivered && frame->payload == "#lobby amod that is all") {
        closed = true;
        break;
      }
    }
    EXPECT_TRUE(closed) << names[i];
    EXPECT_EQ(parts, 1) << names[i];
  }
  stop();
}

TEST_F(ChannelCrowdEndToEnd, SeveralSpeakersAtOnceReachEveryMemberInOneOrder) {
  constexpr int kMembers = 24;
  constexpr int kSpeakers = 4;
  constexpr int kLines = 40;  // within the chat flood limits of one window
  std::vector<std::unique_ptr<LoopbackFrameConnection>> members;
  for (int i = 0; i < kMembers; ++i) members.push_back(log_in(fmt::format("talker{:02}", i)));
  ASSERT_FALSE(HasFailure()) << server->err_text();
  for (int i = 0; i < kMembers; ++i) ASSERT_EQ(join_rows(*members[i]), i + 1) << i << " " << server->err_text();

  std::vector<std::thread> speakers;
  std::vector<int> unsent(kSpeakers, 0);
  for (int k = 0; k < kSpeakers; ++k) {
    speakers.emplace_back([&, k] {
      for (int i = 0; i < kLines; ++i) {
        if (!members[k]->send(kPublic, fmt::format("#lobby line {} of {}", i, k))) ++unsent[k];
      }
    });
  }
  for (auto& speaker : speakers) speaker.join();
  ASSERT_EQ(unsent, std::vector<int>(kSpeakers, 0));

  // Each member's lines from the speakers, in the order it read them.
  const auto lines_of = [&](LoopbackFrameConnection& member) {
    std::vector<std::string> lines;
    while (lines.size() < static_cast<std::size_t>(kSpeakers * kLines)) {
      auto frame = member.next_matching(
          [](const LoopbackFrame& f) { return f.type == kPublicDelivered && f.payload.starts_with("#lobby talker"); },
          30s);
      if (!frame) break;
      lines.push_back(frame->payload);
    }
    return lines;
  };
  const auto first = lines_of(*members.back());
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kSpeakers * kLines)) << server->err_text();
  std::vector<int> next(kSpeakers, 0);
  for (const auto& line : first) {
    const int k = line.back() - '0';  // "#lobby talker0<k> line <i> of <k>"
    ASSERT_TRUE(k >= 0 && k < kSpeakers) << line;
    EXPECT_EQ(line, fmt::format("#lobby talker{:02} line {} of {}", k, next[k]++, k));
  }
  for (int i = 0; i + 1 < kMembers; ++i) EXPECT_EQ(lines_of(*members[i]), first) << i;
  stop();
}

}  // namespace channel_crowd_end_to_end
}  // namespace korvane::end_to_end
