#include "commands/operator_notices/terminals/terminal_notices.hpp"

#include "state/channels/store/channel_name.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "operator_notices_test_support.hpp"

namespace korvane::operator_notices {
namespace terminal_notices_test {

using session_registry::SessionHandle;

struct RecordingGuild : GuildPresenceAnnouncer {
  void announce_user_presence_to_guild(std::string_view user_name) override { announced.emplace_back(user_name); }
  std::vector<std::string> announced;
};

class TerminalNotices : public testing::OnlineSessions {
 protected:
  TerminalNoticeContext notice_context() {
    return TerminalNoticeContext{.notices = context(),
                                 .directory = directory,
                                 .link_route_hook = nullptr,
                                 .channels = &channels,
                                 .links = &links,
                                 .guild = &guild};
  }

  void add_channel(std::string_view name) {
    ASSERT_TRUE(channels.state->with([&](channel_membership::ChannelRegistryState& state) {
      state.channels.emplace(*channel::channel_key(name),
                             channel_membership::new_dynamic_channel(name, state.next_serial++));
    }));
  }

  // Seats the registry session in the channel under its display name.
  void seat(std::string_view name, const SessionHandle& handle) {
    const auto snapshot = registry->snapshot_session(handle).value().value();
    channel_membership::ChannelMember member;
    member.nickname = snapshot.identity.display_name;
    member.level = snapshot.identity.level;
    member.utf8 = snapshot.identity.utf8_text;
    member.session = handle;
    member.egress = std::make_shared<const session_registry::UserEgress>(snapshot.egress);
    ASSERT_TRUE(channels.state->with([&](channel_membership::ChannelRegistryState& state) {
      const auto key = *channel::channel_key(name);
      state.channels.at(key).members.push_back(member);
      auto index = state.session_channels.find(handle);
      if (index == state.session_channels.end()) {
        index = state.session_channels.emplace(handle, channel_membership::new_channel_key_set()).first;
      }
      index->second.insert(key);
    }));
  }

  channel_membership::ChannelRegistry channels =
      channel_membership::new_channel_registry(4096, protocol_text::ProtocolLocale::En);
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>(registry->login_ownership_lock());
  testing::RecordingLinks links;
  RecordingGuild guild;
};

TEST_F(TerminalNotices, ChannelChangesReachOnlyTheTerminalsInThatChannel) {
  struct Case {
    const char* name;
    bool voice;  // else an operator change
    bool set;    // voiced / made operator
    bool by_server;
    bool channel_message;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"voiced by an operator", true, true, false, false,
       "Operator op gave you permission to speak on channel #Chat."},
      {"voiced by a server", true, true, true, false, "Server op gave you permission to speak on channel #Chat."},
      {"voice taken, in the channel", true, false, false, true,
       "#Chat Server You are no longer allowed to speak on channel #Chat."},
      {"made operator", false, true, false, false, "You are operator on channel #Chat."},
      {"operator removed, in the channel", false, false, false, true,
       "#Chat Server You are no longer operator on channel #Chat."},
  };
  const auto in_channel = online("bob", 1);
  online("bob", 2);  // the same user, not in the channel
  add_channel("#Chat");
  seat("#Chat", in_channel);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool reached =
        c.voice ? notify_voice_change_terminals(notice_context(), "BOB", "#chat",
                                                VoiceNotice{.actor = "op",
                                                            .channel_text = "#Chat",
                                                            .voiced = c.set,
                                                            .by_server = c.by_server,
                                                            .channel_message = c.channel_message})
                : notify_operator_change_terminals(
                      notice_context(), "BOB", "#chat",
                      OperatorChangeNotice{.channel_text = "#Chat", .removed = !c.set,
                                           .channel_message = c.channel_message});
    EXPECT_TRUE(reached);
    EXPECT_EQ(taken(1), std::vector<std::string>{c.expected});
    EXPECT_TRUE(taken(2).empty());
  }
}

TEST_F(TerminalNotices, AChannelChangeWithABadChannelNameOrNoSeatedTerminalReachesNobody) {
  const auto bob = online("bob", 1);
  add_channel("#Chat");
  seat("#Chat", bob);
  const std::string long_name = "#" + std::string(32, 'c');
  EXPECT_FALSE(notify_voice_change_terminals(notice_context(), "bob", long_name, VoiceNotice{.voiced = true}));
  EXPECT_FALSE(notify_voice_change_terminals(notice_context(), "bob", std::string_view("#Ch\0t", 5),
                                             VoiceNotice{.voiced = true}));
  EXPECT_FALSE(notify_operator_change_terminals(notice_context(), "bob", "#other", OperatorChangeNotice{}));
  EXPECT_FALSE(notify_operator_change_terminals(notice_context(), "nobody", "#Chat", OperatorChangeNotice{}));
  EXPECT_TRUE(taken(1).empty());
  registry->poison_state_for_test();
  EXPECT_FALSE(notify_operator_change_terminals(notice_context(), "bob", "#Chat", OperatorChangeNotice{}));
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_MULTI_LOGIN_DEGRADED error_id=channel-notice-terminals"});
}

TEST_F(TerminalNotices, CloakingAUserTellsEveryoneWhoShouldKnowAndUncloakingUndoesIt) {
  const auto mod = online("mod", 1, {.level = 2, .display = "Mod"});
  online("mod", 2, {.level = 2, .utf8 = false, .display = "Mod"});
  const auto watcher = online("watcher", 3, {.level = 1});
  online("op", 4, {.level = 3});
  online("busy", 5, {.level = 3, .hidden = session_registry::category::kCloak});
  ASSERT_TRUE(registry->add_hotlist_entry(watcher, "mod", "Mod", 0).has_value());
  add_channel("#Chat");
  seat("#Chat", mod);
  seat("#Chat", watcher);
  open_nap_settings::set_console_username_cell(*console, "boss");

  EXPECT_EQ(cloak_user(notice_context(), "MOD"), CloakOutcome::Cloaked);
  // The user's own terminals are operators too: they get the notice, then their own.
  EXPECT_EQ(taken(1), (std::vector<std::string>{"Mod has cloaked", "You are now cloaked."}));
  EXPECT_EQ(taken(2), (std::vector<std::string>{"Mod has cloaked", "You are now cloaked."}));
  EXPECT_EQ(taken(4), std::vector<std::string>{"Mod has cloaked"});
  EXPECT_TRUE(taken(5).empty());
  // The watcher sees the user leave its channel and its hot list.
  EXPECT_EQ(taken(3), (std::vector<std::string>{"#Chat Mod 0 0", "Mod"}));
  EXPECT_EQ(links.relayed, std::vector<std::string>{"652|MOD|1|0"});
  EXPECT_EQ(guild.announced, std::vector<std::string>{"Mod"});
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].nickname, "boss");

  EXPECT_EQ(cloak_user(notice_context(), "mod"), CloakOutcome::Uncloaked);
  EXPECT_EQ(taken(1), (std::vector<std::string>{"Mod has uncloaked", "You are no longer cloaked."}));
  EXPECT_EQ(taken(3), (std::vector<std::string>{"#Chat Mod 0 0", "Mod 0"}));
  EXPECT_EQ(links.relayed.back(), "652|mod|0|0");
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(TerminalNotices, CloakRefusalsChangeNothing) {
  ASSERT_TRUE(directory->record_remote_server({10, "ten", "", 1, 1}));
  remote_user_directory::RemoteUser remote;
  remote.nickname = "far";
  remote.link = 1;
  remote.server_id = 10;
  remote.level = 3;
  ASSERT_EQ(directory->record_remote_user(remote)->result, remote_user_directory::RecordResult::Recorded);
  online("bob", 1, {.level = 1});
  online("op", 2, {.level = 3});

  EXPECT_EQ(cloak_user(notice_context(), "far"), CloakOutcome::NotLocal);
  EXPECT_EQ(cloak_user(notice_context(), "nobody"), CloakOutcome::NoSuchUser);
  EXPECT_EQ(cloak_user(notice_context(), "bob"), CloakOutcome::NotEligible);
  EXPECT_TRUE(taken(1).empty());
  EXPECT_TRUE(taken(2).empty());
  EXPECT_TRUE(links.relayed.empty());
  EXPECT_TRUE(log->events.empty());
  registry->poison_state_for_test();
  EXPECT_EQ(cloak_user(notice_context(), "bob"), CloakOutcome::Unavailable);
}

TEST_F(TerminalNotices, TheCloakCommandAnswersItsOwnTerminalAndQueuesTheOthers) {
  const auto own = online("mod", 1, {.level = 2});
  online("mod", 2, {.level = 2});
  online("mod", 3, {.level = 2, .hidden = session_registry::category::kCloak, .byte_limit = 1});
  const auto third = registry->lookup_user_sessions("mod")->at(2);
  ASSERT_TRUE(session_registry::try_send_user_egress(
                  third.egress, session_registry::EgressMessage::one_frame(protocol::Bytes::copy_of("full")))
                  .has_value());
  ASSERT_TRUE(std::holds_alternative<session_registry::CloakChanged>(
      registry->set_session_cloaked(own, session_registry::CloakMode::Cloak).value()));

  const auto reply = apply_cloak_to_terminals(notice_context(), own, "mod", "mod", true);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].view().substr(4), "You are now cloaked.");
  EXPECT_EQ(taken(1), std::vector<std::string>{"mod has cloaked"});
  EXPECT_EQ(taken(2), (std::vector<std::string>{"mod has cloaked", "You are now cloaked."}));
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_CLOAK_DEGRADED sibling-notice"});
  EXPECT_EQ(links.relayed, std::vector<std::string>{"652|mod|1|0"});
}

}  // namespace terminal_notices_test
}  // namespace korvane::operator_notices
