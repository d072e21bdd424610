// Over the real binary, a Moderator and two Users in one registered channel: channel operator
// status given (10204) and taken (10205) with the notices and the topic right it brings; voice
// given (10211) and taken (10212) in the moderated channel, with the text it lets through and
// the refusal after; a flooder muzzled by the server with every member told; the member list
// (830) with its rows.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/store/channel_store.hpp"
#include "data_roots/channel_seed.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace channel_roster_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kPublicDelivered = 403;
constexpr std::uint16_t kErrorNotice = 404;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kTopic = 410;
constexpr std::uint16_t kChannelEmote = 824;
constexpr std::uint16_t kMemberListEntry = 825;
constexpr std::uint16_t kMemberList = 830;
constexpr std::uint16_t kGiveOperator = 10204;
constexpr std::uint16_t kTakeOperator = 10205;
constexpr std::uint16_t kMode = 10209;
constexpr std::uint16_t kGiveVoice = 10211;
constexpr std::uint16_t kTakeVoice = 10212;

class ChannelRosterEndToEnd : public SeededChannelServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_with_channels({{.name = "#lobby",
                                                  .topic = "Talk here",
                                                  .edit = [](channel::RegisteredChannel& lobby) {
                                                    lobby.motd = "Be nice";
                                                    // only channel operators set the topic
                                                    lobby.is_topic_changeable = false;
                                                  }}}));
  }

  void join(LoopbackFrameConnection& client) {
    EXPECT_TRUE(client.send(kJoin, "#lobby"));
    EXPECT_TRUE(client.frames_until(kJoinListEnd, 10s)) << server->err_text();
    EXPECT_TRUE(client.frames_until(kChannelEmote, 10s)) << server->err_text();
  }

  // The payload of the next frame of the type, or a marker when none came.
  std::string next_payload(LoopbackFrameConnection& client, std::uint16_t type,
                           std::chrono::steady_clock::duration limit = 10s) {
    const auto frame = next_of_type(client, type, limit);
    return frame ? frame->payload : std::string("<none>");
  }
};

TEST_F(ChannelRosterEndToEnd, OperatorsVoicesFloodAndTheMemberList) {
  auto a = log_in("amod", "apass");
  auto b = log_in("ben");
  auto c = log_in("cat");
  ASSERT_FALSE(HasFailure());
  join(*a);
  join(*b);
  join(*c);

  // Operator status for B: B is told, the operators' notice reaches A, and B may set the topic.
  ASSERT_TRUE(a->send(kGiveOperator, "#lobby ben"));
  EXPECT_TRUE(heard(*b, kErrorNotice, "You are operator on channel #lobby."));
  EXPECT_TRUE(heard_text(*a, "amod opped ben on channel #lobby."));
  ASSERT_TRUE(b->send(kTopic, "#lobby Ben's corner"));
  EXPECT_TRUE(heard(*c, kTopic, "#lobby Ben's corner"));

  // Taken back: B is told and the next topic is refused.
  ASSERT_TRUE(a->send(kTakeOperator, "#lobby ben"));
  EXPECT_TRUE(heard(*b, kErrorNotice, "You are no longer operator on channel #lobby."));
  ASSERT_TRUE(b->send(kTopic, "#lobby Mine again"));
  EXPECT_TRUE(heard(*b, kErrorNotice, "permission denied"));
  ASSERT_TRUE(a->send(kTakeOperator, "#lobby ben"));
  EXPECT_TRUE(heard(*a, kErrorNotice, "ben is not an operator on channel #lobby."));

  // Moderated: C speaks only while voiced.
  ASSERT_TRUE(a->send(kMode, "#lobby +m"));
  ASSERT_TRUE(heard_text(*a, "mode for channel #lobby"));
  ASSERT_TRUE(a->send(kGiveVoice, "#lobby cat"));
  EXPECT_TRUE(heard(*c, kErrorNotice, "Operator amod gave you permission to speak on channel #lobby."));
  ASSERT_TRUE(c->send(kPublic, "#lobby may I"));
  EXPECT_TRUE(heard(*a, kPublicDelivered, "#lobby cat may I"));
  EXPECT_TRUE(heard(*b, kPublicDelivered, "#lobby cat may I"));
  ASSERT_TRUE(a->send(kTakeVoice, "#lobby cat"));
  EXPECT_TRUE(heard(*c, kErrorNotice, "You are no longer allowed to speak on channel #lobby."));
  ASSERT_TRUE(c->send(kPublic, "#lobby still here"));
  EXPECT_TRUE(heard(*c, kErrorNotice, "You are muzzled"));
  EXPECT_EQ(next_payload(*b, kPublicDelivered, 300ms), "<none>");
  ASSERT_TRUE(a->send(kMode, "#lobby -m"));
  ASSERT_TRUE(heard_text(*a, "mode for channel #lobby"));

  // B floods: ten identical lines pass, the eleventh muzzles B and every member is told.
  // One line at a time (each heard back by B) so that none waits behind another in B's queue.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(b->send(kPublic, "#lobby buy now"));
    ASSERT_TRUE(heard(*b, kPublicDelivered, "#lobby ben buy now")) << i;
  }
  ASSERT_TRUE(b->send(kPublic, "#lobby buy now"));
  const auto lines_before = [&](LoopbackFrameConnection& client, std::string_view notice) {
    int lines = 0;
    while (auto frame = next_of_type(client, kPublicDelivered)) {
      if (frame->payload == notice) return lines;
      if (frame->payload == "#lobby ben buy now") ++lines;
    }
    return -1;  // the notice never came
  };
  EXPECT_EQ(lines_before(*a, "#lobby Server Server muzzled ben for flooding"), 10);
  EXPECT_EQ(lines_before(*c, "#lobby Server Server muzzled ben for flooding"), 10);
  EXPECT_EQ(lines_before(*b, "#lobby Server You are muzzled by server because of flooding"), 0);
  ASSERT_TRUE(b->send(kPublic, "#lobby sorry"));
  EXPECT_EQ(next_payload(*b, kErrorNotice), "You are muzzled");
  EXPECT_EQ(next_payload(*c, kPublicDelivered, 300ms), "<none>");

  // C asks the member list: every member with its files and speed, then the end.
  ASSERT_TRUE(c->send(kMemberList, "#lobby"));
  const auto members = c->frames_until(kMemberList, 10s);
  ASSERT_TRUE(members) << server->err_text();
  std::vector<std::string> rows;
  for (const auto& frame : *members) {
    if (frame.type == kMemberListEntry || frame.type == kMemberList) {
      rows.push_back(std::to_string(frame.type) + ":" + frame.payload);
    }
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"825:#lobby amod 0 3", "825:#lobby ben 0 3", "825:#lobby cat 0 3", "830:"}));
  stop();
}

}  // namespace channel_roster_end_to_end
}  // namespace korvane::end_to_end
