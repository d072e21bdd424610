// How linked servers reach guild users through the bridge's hooks: the lookup by alias, private
// messages, transfer accepts and failures, and the guild users presented to the links with their shared
// channels.

#include "guild_link_bridge_fixture.hpp"

namespace korvane::guild::link_bridge_test {
namespace {

TEST_F(GuildLinkBridgeTest, AUserIsFoundByItsAliasAlone) {
  log_in("joe");
  announce(online("joe"));  // shown as joe(AB), its alias too
  announce(online("ann"));  // shown as ann, alias ann(AB)
  struct Case {
    std::string name;
    std::optional<std::string> nick;
  };
  const Case cases[] = {
      {"ann(AB)", "ann"}, {"ANN(ab)", "ann"}, {"joe(AB)", "joe"},
      {"ann", std::nullopt},             // a display name is no alias
      {"ann(ab.example)", std::nullopt},  // nor the form qualified by the server name
      {"zed(AB)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = find_guild_user_by_alias(*service, c.name);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(*found ? std::optional((*found)->nick) : std::nullopt, c.nick) << c.name;
  }
}

TEST_F(GuildLinkBridgeTest, LinkedPrivateMessagesReachOnlyGuildUsers) {
  auto ab = connect("ab.example");
  announce(online("ann"));
  const GuildServiceLinkHooks hooks(service);
  EXPECT_FALSE(hooks.relay_link_private_message_to_guild("dave", "nobody", "hi"));
  EXPECT_TRUE(drain(ab.receiver).empty());
  EXPECT_TRUE(hooks.relay_link_private_message_to_guild("dave", "ann(AB)", "hello there"));
  const auto sent = drain(ab.receiver);
  ASSERT_EQ(sent.size(), 1U);
  const auto* message = std::get_if<PrivateMessage>(&sent.front());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->nick, "ann");
  EXPECT_EQ(message->target, "dave");
  EXPECT_EQ(message->text, "hello there");
  EXPECT_TRUE(written().empty());
}

TEST_F(GuildLinkBridgeTest, LinkedTransferFailuresForAGuildUserBecomeGuildMessages) {
  auto ab = connect("ab.example");
  announce(online("ann"));
  const GuildServiceLinkHooks hooks(service);
  struct Case {
    std::string what;
    std::string target;
    std::uint16_t type;
    std::string payload;
    bool taken;
    std::vector<GuildMessage> sent;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"download error", "ann(AB)", 206, "dave \"song.mp3\"", true,
       {TransferError{{"beta", "ann", "dave", "song.mp3"}}}, {}},
      {"refused", "ann(AB)", 609, "dave \"a b.ogg\"", true, {TransferFailure{"beta", "ann", 3, "dave", "a b.ogg"}}, {}},
      {"no closing quote", "ann(AB)", 206, "dave \"song.mp3", true, {},
       {"KORVANE_GUILD_DEGRADED error_id=link-transfer-failure-unreadable type=206"}},
      {"text after the quote", "ann(AB)", 609, "dave \"x\" y", true, {},
       {"KORVANE_GUILD_DEGRADED error_id=link-transfer-failure-unreadable type=609"}},
      {"another type", "ann(AB)", 607, "dave \"song.mp3\"", true, {}, {}},
      {"a display name", "ann", 206, "dave \"song.mp3\"", false, {}, {}},
      {"nobody", "zed(AB)", 206, "dave \"song.mp3\"", false, {}, {}},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(hooks.relay_link_transfer_failure_to_guild(c.target, c.type, c.payload), c.taken) << c.what;
    EXPECT_EQ(drain(ab.receiver), c.sent) << c.what;
    EXPECT_EQ(written(), c.lines) << c.what;
  }
}

// A linked uploader's accept for a guild user goes to the user's peer with the uploader's own
// address and data port, which the links' record of a guild user does not hold.
TEST_F(GuildLinkBridgeTest, LinkedTransferAcceptsForAGuildUserBecomeGuildAnswers) {
  auto ab = connect("ab.example");
  announce(online("ann"));
  const GuildServiceLinkHooks hooks(service);
  const std::string placeholder(32, '0');
  struct Case {
    std::string what;
    std::string target;
    std::string payload;
    bool taken;
    std::vector<GuildMessage> sent;
    std::vector<std::string> lines;
  };
  const std::string unreadable = "KORVANE_GUILD_DEGRADED error_id=link-transfer-accept-unreadable";
  const std::vector<Case> cases{
      {"accept", "ann(AB)", "dave 16777343 6699 \"a b.mp3\" " + placeholder + " 3", true,
       {TransferAnswer{{"beta", "dave", TransferAnswerRecord{"ann", 16777343, 6699, "a b.mp3", placeholder, 3}}}},
       {}},
      {"firewalled uploader", "ann(AB)", "dave 0 0 \"x.ogg\" " + placeholder + " 0", true,
       {TransferAnswer{{"beta", "dave", TransferAnswerRecord{"ann", 0, 0, "x.ogg", placeholder, 0}}}}, {}},
      {"no speed", "ann(AB)", "dave 1 2 \"x.ogg\" " + placeholder, true, {}, {unreadable}},
      {"port out of range", "ann(AB)", "dave 1 70000 \"x.ogg\" " + placeholder + " 3", true, {}, {unreadable}},
      {"unquoted file", "ann(AB)", "dave 1 2 x.ogg " + placeholder + " 3", true, {}, {unreadable}},
      {"a display name", "ann", "dave 1 2 \"x.ogg\" " + placeholder + " 3", false, {}, {}},
      {"nobody", "zed(AB)", "dave 1 2 \"x.ogg\" " + placeholder + " 3", false, {}, {}},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(hooks.relay_link_transfer_accept_to_guild(c.target, c.payload), c.taken) << c.what;
    EXPECT_EQ(drain(ab.receiver), c.sent) << c.what;
    EXPECT_EQ(written(), c.lines) << c.what;
  }
}

using Shown = std::vector<std::pair<std::string, std::string>>;
Shown shown(const std::vector<server_link::GuildPresentationView>& views) {
  Shown names;
  for (const auto& view : views) names.emplace_back(view.name, view.server);
  std::ranges::sort(names);  // the directory keeps no order
  return names;
}

TEST_F(GuildLinkBridgeTest, LinksArePresentedTheGuildUsersThatHaveAnAlias) {
  announce(online("ann"));
  announce(online("bea"));
  auto presentations = std::make_shared<GuildLinkPresentations>();
  const server_link::GuildHandle handle = presentations->handle(presentations);
  EXPECT_EQ(handle.state->load(), 1U);  // no guild yet: the source asks nothing
  EXPECT_TRUE(presentations->link_presentations().value().empty());
  presentations->attach(service);
  EXPECT_EQ(handle.state->load(), 0U);
  const Shown expected{{"ann(AB)", "ab.example"}, {"bea(AB)", "ab.example"}};
  EXPECT_EQ(shown(handle.service.lock()->link_presentations().value()), expected);

  GuildRemoteUser unnamed;
  unnamed.peer = "cd.example";
  unnamed.nick = "x y";  // no guild token, so no alias
  GuildRemoteUser named = unnamed;
  named.alias = "zed(CD)";
  const Shown only_named{{"zed(CD)", "cd.example"}};
  EXPECT_EQ(shown(guild_link_presentations_of({unnamed, named})), only_named);

  service.reset();  // a guild that is gone presents nobody
  EXPECT_TRUE(presentations->link_presentations().value().empty());
}

// A link formed after a guild user's join is shown that membership beside the user; the links'
// ledger decides it, so a part, or the user going offline, takes it out again.
TEST_F(GuildLinkBridgeTest, PresentationsCarryTheSharedChannelsWhoseJoinWentToTheLinks) {
  ASSERT_NO_FATAL_FAILURE(open_shared_lobby());
  auto presentations = std::make_shared<GuildLinkPresentations>();
  presentations->attach(service);
  const auto channels_of = [&] {
    std::vector<std::pair<std::string, std::vector<std::string>>> listed;
    auto views = presentations->link_presentations();
    for (auto& view : views.value()) listed.emplace_back(view.name, view.channels);
    std::ranges::sort(listed);
    return listed;
  };
  using Listed = std::vector<std::pair<std::string, std::vector<std::string>>>;
  announce(online("Ann"));
  announce(online("bea"));
  EXPECT_TRUE(from_ab(ChannelJoin{{"ab.example", "#LOBBY", "Ann", 0, 0}}, {0}).empty());
  // A channel this server does not keep is no membership to show.
  EXPECT_TRUE(from_ab(ChannelJoin{{"ab.example", "#elsewhere", "bea", 0, 0}}, {0}).empty());
  EXPECT_EQ(channels_of(), (Listed{{"Ann(AB)", {"#lobby"}}, {"bea(AB)", {}}}));

  EXPECT_TRUE(from_ab(ChannelPart{{"ab.example", "#lobby", "Ann", 0, 0}}, {0}).empty());
  EXPECT_EQ(channels_of(), (Listed{{"Ann(AB)", {}}, {"bea(AB)", {}}}));

  EXPECT_TRUE(from_ab(ChannelJoin{{"ab.example", "#lobby", "bea", 0, 0}}, {0}).empty());
  EXPECT_EQ(channels_of(), (Listed{{"Ann(AB)", {}}, {"bea(AB)", {"#lobby"}}}));
  EXPECT_TRUE(from_ab(UserOffline{"ab.example", "bea"}, {0}).empty());
  EXPECT_EQ(channels_of(), (Listed{{"Ann(AB)", {}}}));
  EXPECT_TRUE(link_channel_keys_by_alias(*service).empty());
}

}  // namespace
}  // namespace korvane::guild::link_bridge_test
