// Over the real binary, a Moderator and two Users: the channel level command (823) refused for a
// User and for a word that names no level, applied by the Moderator and told to every member,
// then enforced on a User's join, also after the server restarts on the same data root; the
// limit command (826) refusing bad limits, then filling the channel so the next join is refused;
// the topic (410) told to the members, refused for a member who is no operator, and stored for a
// registered channel across a restart; moderated mode (10209) heard only from voiced members,
// one of them voiced (10211) while it runs.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/store/channel_store.hpp"
#include "data_roots/channel_seed.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace channel_settings_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kJoinAck = 405;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kPublicDelivered = 403;
constexpr std::uint16_t kErrorNotice = 404;
constexpr std::uint16_t kChannelEmote = 824;
constexpr std::uint16_t kSetLevel = 823;
constexpr std::uint16_t kSetLimit = 826;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kTopic = 410;
constexpr std::uint16_t kMode = 10209;
constexpr std::uint16_t kGiveVoice = 10211;
constexpr std::uint16_t kTakeVoice = 10212;

class ChannelSettingsEndToEnd : public SeededChannelServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_with_channels({{.name = "#reg",
                                                  .topic = "Registered",
                                                  .edit = [](channel::RegisteredChannel& reg) {
                                                    reg.motd = "Hi";
                                                    reg.voices = {"cat"};
                                                  }}}));
  }

  // The Moderator's login notices (its level, then its points) follow the login's answer: waits
  // for the last of them, so that none is taken for the answer to a later command.
  void wait_for_login_notices(LoopbackFrameConnection& moderator) {
    ASSERT_TRUE(moderator.next_matching(
        [](const LoopbackFrame& frame) {
          return frame.type == kErrorNotice && frame.payload.find("Current points:") != std::string::npos;
        },
        10s))
        << server->err_text();
  }
  // Joins the channel and reads the whole reply, up to its message-of-the-day line.
  std::vector<LoopbackFrame> join(LoopbackFrameConnection& client, std::string_view channel = "#reg") {
    EXPECT_TRUE(client.send(kJoin, channel));
    auto reply = client.frames_until(kJoinListEnd, 10s);
    EXPECT_TRUE(reply) << server->err_text();
    auto rest = client.frames_until(kChannelEmote, 10s);
    EXPECT_TRUE(rest) << server->err_text();
    std::vector<LoopbackFrame> frames = reply.value_or(std::vector<LoopbackFrame>{});
    if (rest) frames.insert(frames.end(), rest->begin(), rest->end());
    return frames;
  }
  // The next channel line (403) whose payload starts with the prefix; others are passed over.
  static std::optional<LoopbackFrame> next_line(LoopbackFrameConnection& client, std::string_view prefix) {
    return client.next_matching(
        [&](const LoopbackFrame& frame) { return frame.type == kPublicDelivered && frame.payload.starts_with(prefix); },
        10s);
  }
  // The first answer to a join of #reg: 405 when admitted, the refusal notice otherwise.
  std::optional<LoopbackFrame> join_answer(LoopbackFrameConnection& client) {
    EXPECT_TRUE(client.send(kJoin, "#reg"));
    return client.next_matching(
        [](const LoopbackFrame& frame) { return frame.type == kJoinAck || frame.type == kErrorNotice; }, 10s);
  }
};

TEST_F(ChannelSettingsEndToEnd, AModeratorSetsTheLevelEveryMemberIsToldAndItLasts) {
  auto a = log_in("amod", "apass");
  auto b = log_in("ben");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(wait_for_login_notices(*a));
  join(*a);
  join(*b);

  struct Refusal {
    LoopbackFrameConnection* client;
    std::string payload, text;
  };
  const Refusal refusals[] = {
      {b.get(), "#reg 2", "permission denied"},
      {a.get(), "#reg wizard", "Invalid user level: wizard"},
      {a.get(), "#reg elite", "permission denied"},  // above the own level
      {a.get(), "#nowhere 2", "no such channel"},
  };
  for (const auto& r : refusals) {
    ASSERT_TRUE(r.client->send(kSetLevel, r.payload));
    const auto answer = next_of_type(*r.client, kErrorNotice);
    ASSERT_TRUE(answer) << r.payload << server->err_text();
    EXPECT_NE(answer->payload.find(r.text), std::string::npos) << r.payload << ": " << answer->payload;
  }

  ASSERT_TRUE(a->send(kSetLevel, "#reg moderator"));
  for (auto* member : {a.get(), b.get()}) {
    const auto told = next_of_type(*member, kPublicDelivered);
    ASSERT_TRUE(told) << server->err_text();
    EXPECT_EQ(told->payload, "#reg Server amod changed minimum level on channel #reg to Moderator.");
  }

  auto c = log_in("cat");
  ASSERT_FALSE(HasFailure());
  const auto refused = join_answer(*c);
  ASSERT_TRUE(refused) << server->err_text();
  EXPECT_EQ(refused->type, kErrorNotice) << refused->payload;
  EXPECT_FALSE(next_of_type(*c, kJoinAck, 500ms));

  // The level is stored with the registered channel: after a restart a User is still refused
  // and the Moderator gets in.
  a.reset();
  b.reset();
  c.reset();
  ASSERT_NO_FATAL_FAILURE(stop());
  ASSERT_NO_FATAL_FAILURE(serve());
  auto again = log_in("cat");
  auto mod = log_in("amod", "apass");
  ASSERT_FALSE(HasFailure());
  const auto still_refused = join_answer(*again);
  ASSERT_TRUE(still_refused) << server->err_text();
  EXPECT_EQ(still_refused->type, kErrorNotice) << still_refused->payload;
  EXPECT_FALSE(next_of_type(*again, kJoinAck, 500ms));
  join(*mod);
}

TEST_F(ChannelSettingsEndToEnd, AFullChannelRefusesTheNextJoinAndKeepsItsMembers) {
  auto a = log_in("amod", "apass");
  auto b = log_in("ben");
  auto c = log_in("cat");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(wait_for_login_notices(*a));
  join(*a);
  join(*b);
  for (const std::string_view bad : {"#reg 1", "#reg +5", "#reg 65536"}) {
    ASSERT_TRUE(a->send(kSetLimit, bad));
    const auto answer = next_of_type(*a, kErrorNotice);
    ASSERT_TRUE(answer) << bad << server->err_text();
    EXPECT_NE(answer->payload.find("wrong number of arguments"), std::string::npos) << bad << ": " << answer->payload;
  }
  ASSERT_TRUE(a->send(kSetLimit, "#reg 2"));
  for (auto* member : {a.get(), b.get()}) {
    const auto told = next_of_type(*member, kPublicDelivered);
    ASSERT_TRUE(told) << server->err_text();
    EXPECT_EQ(told->payload, "#reg Server amod changed limit on channel #reg to 2.");
  }
  const auto refused = join_answer(*c);
  ASSERT_TRUE(refused) << server->err_text();
  EXPECT_EQ(refused->type, kErrorNotice) << refused->payload;
  EXPECT_EQ(refused->payload, "Channel is full");
  EXPECT_FALSE(next_of_type(*c, kJoinAck, 500ms));
  // Both members are still there: B's text reaches A.
  ASSERT_TRUE(b->send(kPublic, "#reg still here"));
  const auto heard = next_of_type(*a, kPublicDelivered);
  ASSERT_TRUE(heard) << server->err_text();
  EXPECT_EQ(heard->payload, "#reg ben still here");
}

TEST_F(ChannelSettingsEndToEnd, TheTopicReachesTheMembersAndARefusedOneRelaysNothing) {
  auto a = log_in("amod", "apass");
  auto b = log_in("ben");
  ASSERT_FALSE(HasFailure());
  join(*a, "#lobby");
  join(*b, "#lobby");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(a->send(kTopic, "#lobby Jazz tonight"));
  const auto topic = next_of_type(*b, kTopic);
  ASSERT_TRUE(topic) << server->err_text();
  EXPECT_EQ(topic->payload, "#lobby Jazz tonight");
  const auto told = next_of_type(*b, kPublicDelivered);
  ASSERT_TRUE(told) << server->err_text();
  EXPECT_NE(told->payload.find("amod changed topic in channel #lobby to Jazz tonight"), std::string::npos)
      << told->payload;
  ASSERT_TRUE(next_of_type(*a, kTopic));

  // B is no channel operator and the channel's TOPIC mode is off: refused, A hears nothing.
  ASSERT_TRUE(b->send(kTopic, "#lobby Polka forever"));
  const auto refused = next_of_type(*b, kErrorNotice);
  ASSERT_TRUE(refused) << server->err_text();
  EXPECT_EQ(refused->payload, "permission denied");
  EXPECT_FALSE(next_of_type(*a, kTopic, 500ms));
  // The topic as it stands, asked by a member.
  ASSERT_TRUE(b->send(kTopic, "#lobby"));
  const auto asked = next_of_type(*b, kTopic);
  ASSERT_TRUE(asked) << server->err_text();
  EXPECT_EQ(asked->payload, "#lobby Jazz tonight");
}

TEST_F(ChannelSettingsEndToEnd, ARegisteredChannelsTopicLastsAcrossARestart) {
  auto a = log_in("amod", "apass");
  ASSERT_FALSE(HasFailure());
  join(*a);
  ASSERT_TRUE(a->send(kTopic, "#reg Kept across restarts"));
  const auto applied = next_of_type(*a, kTopic);
  ASSERT_TRUE(applied) << server->err_text();
  EXPECT_EQ(applied->payload, "#reg Kept across restarts");
  a.reset();
  ASSERT_NO_FATAL_FAILURE(stop());
  ASSERT_NO_FATAL_FAILURE(serve());
  auto c = log_in("cat");
  ASSERT_FALSE(HasFailure());
  const auto reply = join(*c);
  const auto shown = std::ranges::find_if(reply, [](const LoopbackFrame& frame) { return frame.type == kTopic; });
  ASSERT_NE(shown, reply.end()) << server->err_text();
  EXPECT_EQ(shown->payload, "#reg Kept across restarts");
}

TEST_F(ChannelSettingsEndToEnd, AModeratedChannelHearsOnlyItsVoicedMembers) {
  auto a = log_in("amod", "apass");
  auto b = log_in("ben");
  auto c = log_in("cat");  // voiced in the stored channel
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(wait_for_login_notices(*a));
  for (auto* client : {a.get(), b.get(), c.get()}) join(*client);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(b->send(kMode, "#reg +m"));
  const auto denied = next_of_type(*b, kErrorNotice);
  ASSERT_TRUE(denied) << server->err_text();
  EXPECT_EQ(denied->payload, "permission denied");
  ASSERT_TRUE(a->send(kMode, "#reg +m +weird"));
  const auto unknown = next_of_type(*a, kErrorNotice);
  ASSERT_TRUE(unknown) << server->err_text();
  EXPECT_EQ(unknown->payload, "Unknown channel mode: +weird.");
  const auto summary = a->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kErrorNotice && frame.payload.starts_with("mode for"); }, 10s);
  ASSERT_TRUE(summary) << server->err_text();
  EXPECT_EQ(summary->payload, "mode for channel #reg +REGISTERED +MODERATED +TOPIC");

  ASSERT_TRUE(b->send(kPublic, "#reg unvoiced"));
  ASSERT_TRUE(next_of_type(*b, kErrorNotice)) << server->err_text();
  ASSERT_TRUE(c->send(kPublic, "#reg voiced"));
  const auto heard = next_of_type(*a, kPublicDelivered);
  ASSERT_TRUE(heard) << server->err_text();
  EXPECT_EQ(heard->payload, "#reg cat voiced");  // B's text never arrived before it

  // A voices B, and B is heard while the channel stays moderated.
  ASSERT_TRUE(a->send(kGiveVoice, "#reg ben"));
  const auto voiced = next_of_type(*b, kErrorNotice);
  ASSERT_TRUE(voiced) << server->err_text();
  EXPECT_EQ(voiced->payload, "Operator amod gave you permission to speak on channel #reg.");
  ASSERT_TRUE(b->send(kPublic, "#reg voiced now"));
  // A, a channel operator, also hears of the voice in the channel; B's line comes after it.
  const auto heard_b = next_line(*a, "#reg ben ");
  ASSERT_TRUE(heard_b) << server->err_text();
  EXPECT_EQ(heard_b->payload, "#reg ben voiced now");
  ASSERT_TRUE(a->send(kTakeVoice, "#reg ben"));
  ASSERT_TRUE(next_of_type(*b, kErrorNotice)) << server->err_text();

  // Moderation off again: B is heard.
  ASSERT_TRUE(a->send(kMode, "#reg -m"));
  ASSERT_TRUE(a->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kErrorNotice && frame.payload.starts_with("mode for"); }, 10s));
  ASSERT_TRUE(b->send(kPublic, "#reg heard again"));
  const auto again = next_line(*a, "#reg ben ");
  ASSERT_TRUE(again) << server->err_text();
  EXPECT_EQ(again->payload, "#reg ben heard again");
}

}  // namespace channel_settings_end_to_end
}  // namespace korvane::end_to_end
