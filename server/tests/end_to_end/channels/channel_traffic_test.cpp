// Over the real binary, three clients in one channel: joins with their replies and notices,
// channel text, the in-chat ">motd", the channel list and the full list, a part with its
// notices and head count, and the member list; a name typed without '#' meaning the channel its
// join enters.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/store/channel_store.hpp"
#include "data_roots/channel_seed.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace channel_traffic_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPart = 401;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kPublicDelivered = 403;
constexpr std::uint16_t kMemberJoined = 406;
constexpr std::uint16_t kMemberLeft = 407;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kChannelList = 617;
constexpr std::uint16_t kChannelListEntry = 618;
constexpr std::uint16_t kChannelEmote = 824;
constexpr std::uint16_t kMemberListEntry = 825;
constexpr std::uint16_t kAllChannels = 827;
constexpr std::uint16_t kMemberList = 830;

constexpr std::uint16_t kWelcomeLine = 621;

// "<type>:<payload>" of each frame; the login's message-of-the-day lines still unread are left out.
std::vector<std::string> texts_of(const std::vector<LoopbackFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& frame : frames) {
    if (frame.type != kWelcomeLine) out.push_back(std::to_string(frame.type) + ":" + frame.payload);
  }
  return out;
}

class ChannelTrafficEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(admit_users_in_english, [](const db::MainDatabase& database) {
      store_seeded_channels(database, {{.name = "#lobby",
                                        .topic = "Talk here",
                                        .level = 0,
                                        .edit = [](channel::RegisteredChannel& lobby) { lobby.motd = "Be nice"; }}});
    }));
  }

  // The join reply up to its 409; the topic and the message-of-the-day line after it are read
  // and checked too, so that nothing of the reply is left for later reads.
  std::vector<std::string> join(LoopbackFrameConnection& client) {
    EXPECT_TRUE(client.send(kJoin, "#lobby"));
    auto frames = client.frames_until(kJoinListEnd, 10s);
    EXPECT_TRUE(frames) << server->err_text();
    auto rest = client.frames_until(kChannelEmote, 10s);
    EXPECT_TRUE(rest) << server->err_text();
    if (rest) {
      EXPECT_EQ(texts_of(*rest), (std::vector<std::string>{"410:#lobby Talk here", "824:#lobby Server \"Be nice\""}));
    }
    return frames ? texts_of(*frames) : std::vector<std::string>{};
  }

  // The channel list reply up to its 617.
  std::vector<std::string> channel_list(LoopbackFrameConnection& client, std::uint16_t request = kChannelList) {
    EXPECT_TRUE(client.send(request, ""));
    auto frames = client.frames_until(kChannelList, 10s);
    EXPECT_TRUE(frames) << server->err_text();
    return frames ? texts_of(*frames) : std::vector<std::string>{};
  }
};

TEST_F(ChannelTrafficEndToEnd, ThreeClientsTalkListAndLeave) {
  auto a = log_in("amy");
  auto b = log_in("ben");
  auto c = log_in("cat");
  ASSERT_FALSE(HasFailure());

  EXPECT_EQ(join(*a), (std::vector<std::string>{"405:#lobby", "408:#lobby amy 0 3", "409:#lobby"}));
  EXPECT_EQ(join(*b), (std::vector<std::string>{"405:#lobby", "408:#lobby amy 0 3", "408:#lobby ben 0 3", "409:#lobby"}));
  const auto told = next_of_type(*a, kMemberJoined);
  ASSERT_TRUE(told) << server->err_text();
  EXPECT_EQ(told->payload, "#lobby ben 0 3");

  ASSERT_TRUE(a->send(kPublic, "#lobby hello there"));
  const auto heard = next_of_type(*b, kPublicDelivered);
  ASSERT_TRUE(heard) << server->err_text();
  EXPECT_EQ(heard->payload, "#lobby amy hello there");
  const auto echoed = next_of_type(*a, kPublicDelivered);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->payload, "#lobby amy hello there");

  ASSERT_TRUE(a->send(kPublic, "#lobby >motd"));
  const auto motd = next_of_type(*a, kChannelEmote);
  ASSERT_TRUE(motd) << server->err_text();
  EXPECT_EQ(motd->payload, "#lobby Server \"Be nice\"");

  EXPECT_EQ(channel_list(*c), (std::vector<std::string>{"618:#lobby 2 Talk here", "617:"}));
  // A User without the full-list setting gets the ordinary list for 827.
  EXPECT_EQ(channel_list(*c, kAllChannels), (std::vector<std::string>{"618:#lobby 2 Talk here", "617:"}));
  // Text of a channel C is not in never reaches C.
  EXPECT_FALSE(next_of_type(*c, kPublicDelivered, 300ms));

  ASSERT_TRUE(a->send(kPart, "#lobby"));
  const auto parted = next_of_type(*a, kPart);
  ASSERT_TRUE(parted) << server->err_text();
  EXPECT_EQ(parted->payload, "#lobby");
  const auto left = next_of_type(*b, kMemberLeft);
  ASSERT_TRUE(left) << server->err_text();
  EXPECT_EQ(left->payload, "#lobby amy 0 3");
  EXPECT_EQ(channel_list(*c), (std::vector<std::string>{"618:#lobby 1 Talk here", "617:"}));

  join(*c);
  ASSERT_TRUE(b->send(kMemberList, "#lobby"));
  const auto members = b->frames_until(kMemberList, 10s);
  ASSERT_TRUE(members) << server->err_text();
  std::vector<std::string> rows;
  for (const auto& frame : *members) {
    if (frame.type == kMemberListEntry || frame.type == kMemberList) rows.push_back(texts_of({frame})[0]);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"825:#lobby ben 0 3", "825:#lobby cat 0 3", "830:"}));
  stop();
}

// With '#' put in front of new channel names (the default), a name typed without it means the
// channel a join of that name enters, in every command that names a channel.
TEST_F(ChannelTrafficEndToEnd, ANameWithoutHashMeansTheChannelItsJoinEnters) {
  auto a = log_in("amy");
  auto b = log_in("ben");
  ASSERT_FALSE(HasFailure());
  join(*b);
  ASSERT_TRUE(a->send(kJoin, "lobby"));
  const auto joined = next_of_type(*a, 405);
  ASSERT_TRUE(joined) << server->err_text();
  EXPECT_EQ(joined->payload, "#lobby");
  ASSERT_TRUE(next_of_type(*b, kMemberJoined)) << server->err_text();

  struct Case {
    std::uint16_t type;
    std::string payload;
    bool to_sender;  // the answer comes to amy, else to ben
    std::uint16_t answer;
    std::string expected;
  };
  const std::vector<Case> cases{
      {kPublic, "lobby hello there", false, kPublicDelivered, "#lobby amy hello there"},
      {kPublic, "LOBBY shouted name", false, kPublicDelivered, "#lobby amy shouted name"},
      {kChannelEmote, "lobby \"waves\"", false, kChannelEmote, "#lobby amy \"waves\""},
      {kMemberList, "lobby", true, kMemberListEntry, "#lobby ben 0 3"},
      {kPart, "lobby", false, kMemberLeft, "#lobby amy 0 3"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(a->send(c.type, c.payload));
    auto& hearer = c.to_sender ? *a : *b;
    const auto heard = next_of_type(hearer, c.answer);
    ASSERT_TRUE(heard) << c.type << " " << c.payload << " " << server->err_text();
    EXPECT_EQ(heard->payload, c.expected) << c.type << " " << c.payload;
  }
  stop();
}

}  // namespace channel_traffic_end_to_end
}  // namespace korvane::end_to_end
