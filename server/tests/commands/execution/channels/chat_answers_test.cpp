// The ">admin" and ">server" answers typed in a channel: who may use each sub-verb, the lines
// each answers in the channel (to the sender alone), the syntax and unknown-command lines, and
// the 822 that ">admin cycle" sends to everybody.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../execution_test_support.hpp"
#include "commands/motd/command_help_lines.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "protocol/text/catalog.hpp"
#include "settings/documents/version_banner.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/store/channel_name.hpp"

namespace korvane::command_execution::testing {
namespace chat_answer_tests {

std::string said(std::string_view text) { return "403 #jazz Server " + std::string(text); }

class ChatAnswersTest : public ExecutionFixture {
 protected:
  void SetUp() override {
    ExecutionFixture::SetUp();
    runtime_context.database = db();
    auto started = channel_list::start_channel_list_service(channel_list::ChannelListStart{
        db(), 2048, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    runtime_context.channels = std::make_shared<channel_list::ChannelListService>(std::move(*started));
    rebuild();
    ASSERT_TRUE(runtime_context.channels->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      state.channels.emplace(*channel::channel_key("#jazz"), channel_membership::new_dynamic_channel("#jazz", state.next_serial++));
    }));
    user = online("ulla", 1);
    moderator = online("mona", 2, {.level = 2, .ipv4 = std::array<std::uint8_t, 4>{192, 168, 1, 5}});
    admin = online("adam", 3, {.level = 3});
    elite = online("elsa", 4, {.level = 4, .ipv4 = std::array<std::uint8_t, 4>{100, 1, 1, 1}});
    outsider = online("otto", 5, {.level = 4});
    for (auto handle : {user, moderator, admin, elite}) join(handle);
    for (std::size_t n = 0; n < receivers.size(); ++n) (void)queued(n);
  }

  void join(session_registry::SessionHandle handle) {
    auto command = command_of(SessionCommandKind::JoinChannel, handle);
    command.payload = protocol::Bytes::copy_of("#jazz");
    ASSERT_TRUE(frames_of(std::move(command)).has_value());
  }

  std::vector<std::string> say(session_registry::SessionHandle handle, std::string_view text) {
    auto command = command_of(SessionCommandKind::ChannelPublic, handle);
    command.request = open_nap_session::CommandRequest{{protocol::Bytes::copy_of("#jazz"), protocol::Bytes::copy_of(text)}};
    command.payload = protocol::Bytes::copy_of("#jazz " + std::string(text));
    command.message_type = 402;
    auto frames = frames_of(std::move(command));
    EXPECT_TRUE(frames.has_value()) << text;
    return frames.value_or(std::vector<std::string>{});
  }

  std::vector<std::string> queued(std::size_t n) {
    std::vector<std::string> out;
    while (auto message = receivers.at(n).try_take()) {
      for (const auto& frame : message->frames) out.push_back(frame_text(frame));
    }
    return out;
  }


 public:
  session_registry::SessionHandle user, moderator, admin, elite, outsider;
};

TEST_F(ChatAnswersTest, EachSubVerbAnswersFromItsLowestLevelAndOnlyInAChannelOfTheSender) {
  const std::string denied = said("permission denied");
  struct Case {
    const char* text;
    session_registry::SessionHandle ChatAnswersTest::*sender;
    std::vector<std::string> reply;  // empty: checked as "not denied and not empty" below
    bool refused;
  };
  const Case cases[] = {
      {">admin", &ChatAnswersTest::user, {}, true},
      {">a help", &ChatAnswersTest::moderator, {}, false},
      {">admin debug", &ChatAnswersTest::user, {}, true},
      {">admin blocked", &ChatAnswersTest::moderator, {}, true},
      {">admin rl", &ChatAnswersTest::moderator, {}, true},
      {">admin cycle hub", &ChatAnswersTest::admin, {}, true},
      {">admin redirect hub 8888", &ChatAnswersTest::admin, {}, true},
      {">admin Frobnicate", &ChatAnswersTest::user, {}, true},
      {">server", &ChatAnswersTest::user, {}, true},
      {">server ts", &ChatAnswersTest::moderator, {}, true},
      {">server TS", &ChatAnswersTest::admin, {said("hub.example    yes")}, false},
      {">server st", &ChatAnswersTest::admin, {said("Unknown command \"st\" for >server")}, false},
      // The sub-verbs that stand for another message are for Moderators and above as well.
      {">admin kill otto", &ChatAnswersTest::user, {}, true},
      {">admin friends list", &ChatAnswersTest::user, {}, true},
      {">server links", &ChatAnswersTest::user, {}, true},
      {">server connect", &ChatAnswersTest::user, {}, true},
      {">server list", &ChatAnswersTest::admin, {}, true},
      {">server stats", &ChatAnswersTest::user, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reply = say(this->*c.sender, c.text);
    if (c.refused) {
      EXPECT_EQ(reply, std::vector<std::string>{denied});
    } else if (!c.reply.empty()) {
      EXPECT_EQ(reply, c.reply);
    } else {
      EXPECT_FALSE(reply.empty());
      EXPECT_EQ(std::ranges::count(reply, denied), 0);
    }
  }
  // Typed in a channel the sender is not in, nothing answers.
  EXPECT_TRUE(say(outsider, ">admin help").empty());
  EXPECT_TRUE(say(outsider, ">server version").empty());
  // Nobody else saw any of it.
  for (std::size_t n = 0; n < receivers.size(); ++n) EXPECT_TRUE(queued(n).empty()) << n;
}

TEST_F(ChatAnswersTest, AdminAnswersInTheChannel) {
  const auto help = say(moderator, ">admin");
  const auto expected_help = server_motd::render_admin_help_lines(server_motd::kAdminHelpRows,
                                                                  protocol_text::ProtocolLocale::En, 2);
  ASSERT_EQ(help.size(), expected_help.size());
  EXPECT_EQ(help.front(), said(open_nap_settings::format_version_banner() + " help."));
  EXPECT_EQ(help.back(), said("."));

  const auto debug = say(moderator, ">admin debug");
  ASSERT_EQ(debug.size(), 13u);
  EXPECT_EQ(debug[0], said("DB_Online Items = 5"));
  EXPECT_EQ(debug[1], said("DB_Local.Count = 5"));
  EXPECT_EQ(debug[3], said("DB_Servers.Count = 0"));
  EXPECT_EQ(debug[8], said("Num_Servers = 0"));
  EXPECT_EQ(debug[9], said("Direct_Links = 0"));
  EXPECT_EQ(std::vector<std::string>(debug.end() - 3, debug.end()),
            (std::vector<std::string>{said("192.168.1.5"), said("yep"), said(":-b")}));
  EXPECT_EQ(say(elite, ">admin debug").at(11), said("nope"));

  struct Case {
    const char* text;
    std::vector<std::string> reply;
  };
  const Case cases[] = {
      {">admin ip", {said("Proper syntax: >admin ip <user>")}},
      {">admin ip MONA", {said("IP for mona is 192.168.1.5")}},
      {">admin ip adam", {said("IP for adam is 0.0.0.0")}},
      {">admin ip nobody", {said("user nobody is not online")}},
      {">admin passmail    ", {said("Proper syntax: >admin passmail <nick>")}},
      {">admin Frobnicate", {said("Unknown command \"frobnicate\" for >admin")}},
      {">admin kill ulla", {}},  // a translated sub-verb is not answered here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(say(moderator, c.text), c.reply);
  }
}

TEST_F(ChatAnswersTest, TheRegisteredListShowsLevelsInEnglishAndWhereTheOnlineAreBlockedFilesAreNoted) {
  add_account("elder", "pw", 4);
  add_account("adam", "pw", 3);
  EXPECT_EQ(say(admin, ">admin rl"), (std::vector<std::string>{said("adam          \tAdmin    \t\thub.example"),
                                                               said("elder          \tElite"), said(".")}));
  EXPECT_EQ(say(admin, ">admin blocked"),
            (std::vector<std::string>{
                said("Note: users cannot share blocked files, so those files are not counted."),
                said("Note: mods+ cannot share blocked files, so those files are not counted."),
                said("Total: 0 items.")}));
}

TEST_F(ChatAnswersTest, CycleReachesEveryUserAndRedirectNeedsAPort) {
  EXPECT_EQ(say(elite, ">admin redirect hub.example"),
            std::vector<std::string>{said("Proper syntax: >admin redirect <server> <port>")});
  EXPECT_TRUE(say(elite, ">admin cycle other.example").empty());
  for (std::size_t n = 0; n < receivers.size(); ++n) {
    EXPECT_EQ(queued(n), std::vector<std::string>{"822 other.example"}) << n;
  }
  EXPECT_TRUE(say(elite, ">admin redirect other.example 8888").empty());
  for (std::size_t n = 0; n < receivers.size(); ++n) {
    EXPECT_EQ(queued(n), std::vector<std::string>{"821 other.example 8888"}) << n;
  }
}

TEST_F(ChatAnswersTest, ServerReportsOfAServerWithoutLinks) {
  const std::string banner = open_nap_settings::format_version_banner();
  struct Case {
    const char* text;
    std::vector<std::string> reply;
  };
  const Case cases[] = {
      {">server lag", {said(".")}},
      {">server version", {said(banner)}},
      {">server reconnectors", {said("DB_Reconnect:"), said(".")}},
      {">server ping", {said("Proper syntax: >server ping <server> [<server2> ...]")}},
      {">server ping HUB.*", {said("Sending ping to hub.example")}},
      {">server ping other.example", {}},
      {">server pingall", {said("Sending ping to hub.example")}},
      {">server Frobnicate", {said("Unknown command \"frobnicate\" for >server")}},
      {">server links", {said("No linked servers.")}},  // run as message 10112
      {">server connect", {said("Proper syntax: >server connect <server>[:<port>]")}},
      {">server link \t ", {said("Proper syntax: >server connect <server>[:<port>]")}},
      {">server disconnect", {said("Proper syntax: >server disconnect <server>")}},
      {">server kill", {said("Proper syntax: >server remove <server>")}},
      {">server REMOVE", {said("Proper syntax: >server remove <server>")}},
      {">server list", {}},   // no configured link
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(say(elite, c.text), c.reply);
  }
  const auto help = say(moderator, ">s");
  EXPECT_EQ(help.size(), 10u);
  EXPECT_EQ(help.back(), said("."));

  const auto stats = say(moderator, ">server stats");
  ASSERT_EQ(stats.size(), 17u);
  EXPECT_EQ(stats.front(), said("Statistics for hub.example - " + banner));
  EXPECT_EQ(stats[5], said("Maximum users: 5 local, 5 network."));
  EXPECT_EQ(stats.back(), said("."));
}

TEST_F(ChatAnswersTest, TheLinkListShowsTheAuthenticationAndTheCommentButNoCredential) {
  server_link_persistence::CreateLinkedServerRequest request;
  request.hostname = "peer.example";
  request.port = 8888;
  request.password = protocol::SecretBytes(std::string("linksecret"));
  request.remote_password = protocol::SecretBytes(std::string("farsecret"));
  request.authentication = server_link_persistence::LinkAuthMode::Password;
  request.comment = "the west hub";
  request.reconnect_seconds = 30;
  const auto created = server_link_persistence::create_linked_server(
      server_link_persistence::LinkedServerRepository{db(), nullptr}, request, true);
  ASSERT_TRUE(created.has_value()) << created.error().debug_string();
  const auto listed = say(elite, ">server list");
  EXPECT_EQ(listed, std::vector<std::string>{said("peer.example:8888           \tCheck password       \tthe west hub")});
  for (const auto& line : listed) {
    EXPECT_EQ(line.find("linksecret"), std::string::npos);
    EXPECT_EQ(line.find("farsecret"), std::string::npos);
  }
}

TEST_F(ChatAnswersTest, TheConsoleUserHasItsOwnHelpAndNeverReceivesARedirect) {
  const auto console = online("konsole", 6, {.level = 5});
  const std::size_t at_console = receivers.size() - 1;
  // Typed in a channel the console user has not joined, every chat command answers nothing.
  for (const char* text : {">server help", ">admin help", ">admin debug", ">version", ">help", ">Frobnicate"}) {
    EXPECT_TRUE(say(console, text).empty()) << text;
  }
  join(console);
  for (std::size_t n = 0; n < receivers.size(); ++n) (void)queued(n);

  const std::string heading = said(open_nap_settings::format_version_banner() + " help.");
  const std::string setpasswords =
      said(protocol_text::lookup_protocol_text(protocol_text::Key::SERVER_HELP_15, protocol_text::ProtocolLocale::En));
  const struct {
    session_registry::SessionHandle handle;
    bool heading;
    bool setpasswords;
  } viewers[] = {{console, false, true}, {elite, true, false}, {admin, true, false}, {moderator, true, false}};
  for (const auto& viewer : viewers) {
    const auto help = say(viewer.handle, ">server help");
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(help.back(), said("."));
    EXPECT_EQ(std::ranges::count(help, heading), viewer.heading ? 1 : 0);
    EXPECT_EQ(std::ranges::count(help, setpasswords), viewer.setpasswords ? 1 : 0);
  }
  // ">admin help" for the console user has no heading either.
  const auto admin_help = say(console, ">admin help");
  ASSERT_FALSE(admin_help.empty());
  EXPECT_EQ(std::ranges::count(admin_help, heading), 0);

  // The console user's redirect and cycle reach every other user, never the console itself.
  EXPECT_TRUE(say(console, ">admin redirect other.example 8888").empty());
  EXPECT_TRUE(say(elite, ">admin cycle other.example").empty());
  for (std::size_t n = 0; n < receivers.size(); ++n) {
    if (n == at_console) {
      EXPECT_TRUE(queued(n).empty());
    } else {
      EXPECT_EQ(queued(n), (std::vector<std::string>{"821 other.example 8888", "822 other.example"})) << n;
    }
  }
}

}  // namespace chat_answer_tests
}  // namespace korvane::command_execution::testing
