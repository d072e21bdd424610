// Over the real binary, a Moderator and two Users: the channel level command (823) refused for a
// User and for a word that names no level, applied by the Moderator and told to every member,
// then enforced on a User's join, also after the server restarts on the same data root; the
// limit command (826) refusing bad limits, then filling the channel so the next join is refused.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/store/channel_store.hpp"
#include "loopback_server_test.hpp"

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

class ChannelSettingsEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        },
        [](const db::MainDatabase& database) {
          store_account(database, "amod", "apass", 2);
          const auto current = channel::load_registered_channels(database);
          ASSERT_TRUE(current.has_value());
          auto reg = channel::new_registered_channel("#reg", "Registered", false, 1, 100);
          ASSERT_TRUE(reg.has_value());
          reg->motd = "Hi";
          const std::vector<channel::RegisteredChannel> channels{*reg};
          ASSERT_TRUE(channel::replace_registered_channels(database, current->revision, channels).has_value());
        }));
  }

  // Joins #reg and reads the whole reply (up to its message-of-the-day line).
  void join(LoopbackFrameConnection& client) {
    ASSERT_TRUE(client.send(kJoin, "#reg"));
    ASSERT_TRUE(client.frames_until(kJoinListEnd, 10s)) << server->err_text();
    ASSERT_TRUE(client.frames_until(kChannelEmote, 10s)) << server->err_text();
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
  ASSERT_NO_FATAL_FAILURE(join(*a));
  ASSERT_NO_FATAL_FAILURE(join(*b));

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
  ASSERT_NO_FATAL_FAILURE(join(*mod));
}

TEST_F(ChannelSettingsEndToEnd, AFullChannelRefusesTheNextJoinAndKeepsItsMembers) {
  auto a = log_in("amod", "apass");
  auto b = log_in("ben");
  auto c = log_in("cat");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(join(*a));
  ASSERT_NO_FATAL_FAILURE(join(*b));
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
  EXPECT_FALSE(next_of_type(*c, kJoinAck, 500ms));
  // Both members are still there: B's text reaches A.
  ASSERT_TRUE(b->send(kPublic, "#reg still here"));
  const auto heard = next_of_type(*a, kPublicDelivered);
  ASSERT_TRUE(heard) << server->err_text();
  EXPECT_EQ(heard->payload, "#reg ben still here");
}

}  // namespace channel_settings_end_to_end
}  // namespace korvane::end_to_end
