// The target notices of channel voice and operator changes: only local users are told, on every
// session or on those in the channel, and a notice nobody could take leaves one line.

#include "commands/linked/network_updates/link_broadcasts.hpp"

#include "../../../links/privileged_broadcast/recording_link_broadcaster.hpp"
#include "../linked_fixture.hpp"

namespace korvane::linked_commands::testing {
namespace {

class LinkedTargetNotices : public LinkedCommandsTest {
 public:
  void voice(std::string target, std::uint8_t given, std::uint8_t restricted, std::uint8_t by_server) {
    rt::block_on(runtime_, deliver_channel_voice_notice(context, std::move(target), "#chat", "Hub", given, restricted,
                                                        by_server));
  }
  void chanop(std::string target, std::uint8_t taken, std::uint8_t restricted) {
    rt::block_on(runtime_, deliver_channel_operator_notice(context, std::move(target), "#chat", taken, restricted));
  }
};

TEST_F(LinkedTargetNotices, EverySessionOfALocalTargetIsToldInTheServersLanguage) {
  const struct {
    const char* what;
    std::function<void(LinkedTargetNotices&)> run;
    std::string text;
  } cases[] = {
      {"voice given by an operator", [](LinkedTargetNotices& t) { t.voice("ann", 1, 0, 0); },
       "Operator Hub gave you permission to speak on channel #chat."},
      {"voice given by a server", [](LinkedTargetNotices& t) { t.voice("ann", 1, 0, 1); },
       "Server Hub gave you permission to speak on channel #chat."},
      {"voice taken, whoever took it", [](LinkedTargetNotices& t) { t.voice("ann", 0, 0, 1); },
       "You are no longer allowed to speak on channel #chat."},
      {"made channel operator", [](LinkedTargetNotices& t) { t.chanop("ann", 0, 0); },
       "You are operator on channel #chat."},
      {"no longer channel operator", [](LinkedTargetNotices& t) { t.chanop("ann", 1, 0); },
       "You are no longer operator on channel #chat."},
  };
  local("ann", 1);
  local("ann", 2, 1, 0, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.run(*this);
    EXPECT_EQ(frames_of(1), (std::vector<Sent>{{404, c.text}}));
    EXPECT_EQ(frames_of(2), (std::vector<Sent>{{404, c.text}}));
    EXPECT_TRUE(lines.empty());
  }
}

TEST_F(LinkedTargetNotices, UnknownAndRemoteTargetsAreToldNothingAndNothingIsLogged) {
  voice("bob", 1, 0, 0);
  chanop("bob", 0, 0);
  voice("nobody", 1, 1, 0);
  EXPECT_TRUE(sent_to_b().empty());
  EXPECT_TRUE(routes->routed.empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(LinkedTargetNotices, AChannelRestrictedNoticeForATargetOutsideTheChannelLeavesItsLine) {
  local("ann", 1);
  voice("ann", 1, 1, 0);
  chanop("ann", 0, 1);
  EXPECT_TRUE(frames_of(1).empty());
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(kVoiceNoticeDegraded) + "\n",
                                             std::string(kOperatorNoticeDegraded) + "\n"}));
}

TEST_F(LinkedTargetNotices, ABroadcastWithoutALinkLayerSendsAndLogsNothing) {
  rt::block_on(runtime_, broadcast_privileged_link_message(context, 627, "ann", "hello", 0));
  rt::block_on(runtime_, broadcast_channel_link_message(context, 1, "ann", "#chat", 1, 1));
  EXPECT_TRUE(sent_to_b().empty());
  EXPECT_TRUE(lines.empty());
}

// What the link layer is handed, and its refusals as one line each where the branches' lines go.
TEST_F(LinkedTargetNotices, BroadcastsGoToTheLinkBroadcasterAndARefusalLeavesItsLine) {
  using privileged_link_broadcast::LinkBroadcastError;
  auto links = std::make_shared<privileged_link_broadcast::testing::RecordingLinkBroadcaster>();
  (void)context.server.link_broadcaster->with(
      [&](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& held) { held = links; });
  rt::block_on(runtime_, broadcast_privileged_link_message(context, 10203, "ann", "+WALLOP", 1));
  rt::block_on(runtime_, broadcast_channel_link_message(context, 0, "ann", "#chat", 0, 0));
  rt::block_on(runtime_, broadcast_channel_link_message(context, 1, "ann", "#chat", 1, 0));
  EXPECT_EQ(links->relayed, (std::vector<std::string>{"10203|ann|+WALLOP|1", "membership|0|#chat|ann|00",
                                                      "membership|1|#chat|ann|10"}));
  EXPECT_TRUE(lines.empty());

  links->fail_with = LinkBroadcastError::PayloadTooLarge;
  links->fail_channel_with = LinkBroadcastError::EncodingUnavailable;
  rt::block_on(runtime_, broadcast_privileged_link_message(context, 10203, "ann", std::string(70000, 'x'), 0));
  rt::block_on(runtime_, broadcast_channel_link_message(context, 0, "ann", "#chat", 0, 0));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "OPENNAP_PRIVILEGED_LINK_BROADCAST_DEGRADED error=PayloadTooLarge message_type=10203\n",
                       "OPENNAP_CHANNEL_LINK_BROADCAST_DEGRADED error=EncodingUnavailable\n"}));
}

}  // namespace
}  // namespace korvane::linked_commands::testing
