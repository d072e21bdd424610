// The console user's channel routes over a real command execution and channel registry: the
// refusals before anything is sent, a join, a line and a part as the members see them, the
// console user's channels and a channel's members, a refused join shown on the console's stream,
// and the answers of a line refused outside the channel, refused by the command, or that the
// console user could not say.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_routes_fixture.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::console_bridge::testing {
namespace {

using channel_notifications::ConsoleMessageKind;

class ConsoleChannelRoutesTest : public ConsoleRoutesTest {
 protected:
  // Alice (session 0) in #lobby, a channel of level Leech, her queue read.
  void alice_in_lobby() {
    const auto alice = online("alice", 1);
    open_channel("#lobby", 0, 0);
    join(alice, "#lobby");
    drain();
  }

  // Alice in #lobby, and the console user joined to it.
  void console_and_alice_in_lobby() {
    ASSERT_NO_FATAL_FAILURE(alice_in_lobby());
    const AdminResponse joined = post(kConsoleJoinPath, R"({"channel":"#lobby"})");
    ASSERT_EQ(joined.status, 200) << joined.body;
    ASSERT_EQ(joined.body, R"({"ok":true})");
  }
};

TEST_F(ConsoleChannelRoutesTest, RefusesBadRequestsBeforeAnythingIsSent) {
  ASSERT_NO_FATAL_FAILURE(alice_in_lobby());
  const std::string long_channel(257, 'c');
  const std::string channel_300 = "#" + std::string(299, 'c');
  const std::string long_text(4097, 'x');
  const struct {
    std::string method;
    std::string target;
    std::string body;
    bool admin;
    int status;
  } cases[] = {
      // No administrator: 401 before the body or the query is looked at.
      {"POST", std::string(kConsoleJoinPath), "not json", false, 401},
      {"POST", std::string(kConsolePartPath), R"({"channel":"#lobby"})", false, 401},
      {"POST", std::string(kConsoleSpeakPath), R"({"channel":"#lobby","text":"hi"})", false, 401},
      {"GET", std::string(kConsoleChannelsPath), "", false, 401},
      {"GET", std::string(kConsoleMembersPath) + "?channel=%23lobby", "", false, 401},
      // Bodies the reader refuses.
      {"POST", std::string(kConsoleJoinPath), "{", true, 400},
      {"POST", std::string(kConsoleSpeakPath), R"({"channel":"#lobby"})", true, 422},
      // Channel names the console's own rule refuses.
      {"POST", std::string(kConsoleJoinPath), R"({"channel":""})", true, 400},
      {"POST", std::string(kConsoleJoinPath), R"({"channel":"  "})", true, 400},
      {"POST", std::string(kConsoleJoinPath), R"({"channel":"#a b"})", true, 400},
      {"POST", std::string(kConsolePartPath), R"({"channel":"#a\u0001"})", true, 400},
      {"POST", std::string(kConsoleJoinPath), R"({"channel":")" + long_channel + R"("})", true, 400},
      {"POST", std::string(kConsoleSpeakPath), R"({"channel":")" + channel_300 + R"(","text":"hi"})", true, 400},
      // Texts: blank, too long, without a CP932 form; a channel name without one.
      {"POST", std::string(kConsoleSpeakPath), R"({"channel":"#lobby","text":" \t "})", true, 400},
      {"POST", std::string(kConsoleSpeakPath), R"({"channel":"#lobby","text":")" + long_text + R"("})", true, 400},
      {"POST", std::string(kConsoleSpeakPath), R"({"channel":"#lobby","text":"\ud83d\ude00"})", true, 400},
      {"POST", std::string(kConsoleJoinPath), R"({"channel":"#\ud83d\ude00"})", true, 400},
      // The members query: none, malformed, or a name the rule refuses.
      {"GET", std::string(kConsoleMembersPath), "", true, 400},
      {"GET", std::string(kConsoleMembersPath) + "?channel=%zz", "", true, 400},
      {"GET", std::string(kConsoleMembersPath) + "?channel=%23a+b", "", true, 400},
  };
  for (const auto& c : cases) {
    const AdminResponse answer = send(c.method, c.target, c.body, c.admin, c.method == "POST" ? "application/json" : "");
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 60);
    if (c.status == 401) {
      EXPECT_EQ(answer.body, "");
    }
  }
  EXPECT_TRUE(frames_for(0).empty());
  const AdminResponse channels = get(kConsoleChannelsPath);
  EXPECT_EQ(channels.body, R"({"channels":[]})");
}

TEST_F(ConsoleChannelRoutesTest, JoinSpeakAndPartReachTheMembers) {
  auto stream = view->subscribe();
  ASSERT_NO_FATAL_FAILURE(console_and_alice_in_lobby());
  const auto joined = frames_for(0);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_TRUE(joined[0].starts_with("406 #lobby Admin ")) << joined[0];
  // The console user's own join reply reached its stream (the channel's topic line shows there).
  const auto shown = published(stream, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, ConsoleMessageKind::Topic);
  EXPECT_EQ(shown[0].channel, "#lobby");

  EXPECT_EQ(get(kConsoleChannelsPath).body, R"({"channels":["#lobby"]})");
  const AdminResponse members = get(std::string(kConsoleMembersPath) + "?channel=%23lobby");
  EXPECT_EQ(members.status, 200);
  EXPECT_EQ(members.body, R"({"channel":"#lobby","members":[)"
                          R"({"username":"Admin","sharedFiles":0,"linkSpeed":3},)"
                          R"({"username":"alice","sharedFiles":0,"linkSpeed":0}]})");

  // The text goes untrimmed.
  const AdminResponse said = post(kConsoleSpeakPath, R"({"channel":"#lobby","text":" hello  all"})");
  EXPECT_EQ(said.status, 200);
  EXPECT_EQ(said.body, R"({"message":null,"ok":true})");
  EXPECT_EQ(frames_for(0), std::vector<std::string>{"403 #lobby Admin  hello  all"});

  const AdminResponse parted = post(kConsolePartPath, R"({"channel":"#lobby"})");
  EXPECT_EQ(parted.status, 200);
  EXPECT_EQ(parted.body, R"({"ok":true})");
  const auto left = frames_for(0);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("407 #lobby Admin ")) << left[0];
  EXPECT_EQ(get(kConsoleChannelsPath).body, R"({"channels":[]})");
  // The channel left is no longer one of the console's conversations.
  for (const auto& conversation : chat->follow().conversations) EXPECT_NE(conversation.name, "#lobby");
}

TEST_F(ConsoleChannelRoutesTest, ARefusedJoinIsAConflictWithItsNoticeOnTheStream) {
  auto stream = view->subscribe();
  // 40 bytes pass the console's rule; the registry refuses a channel key that long.
  const std::string name = "#" + std::string(39, 'n');
  const AdminResponse answer = post(kConsoleJoinPath, R"({"channel":")" + name + R"("})");
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.body, R"({"error":"console_channel_rejected","ok":false})");
  const auto shown = published(stream, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, ConsoleMessageKind::Notice);
  EXPECT_EQ(get(kConsoleChannelsPath).body, R"({"channels":[]})");
}

TEST_F(ConsoleChannelRoutesTest, MembersOfANameTheRegistryRefusesAreNotFound) {
  ASSERT_NO_FATAL_FAILURE(console_and_alice_in_lobby());
  const struct {
    std::string query;
    int status;
  } cases[] = {
      {"#" + std::string(32, 'm'), 404},  // 33 bytes pass the console's rule, not the registry's
      {"#nowhere", 404},
      {"%23LOBBY", 200},  // the registry folds the name; the answer names it as asked
  };
  for (const auto& c : cases) {
    const AdminResponse answer = get(std::string(kConsoleMembersPath) + "?channel=" + c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    if (c.status == 404) {
      EXPECT_EQ(answer.body, R"({"error":"console_channel_not_found"})");
    }
  }
  EXPECT_TRUE(get(std::string(kConsoleMembersPath) + "?channel=%23LOBBY").body.starts_with(
      R"({"channel":"#LOBBY","members":[{"username":"Admin")"));
}

TEST_F(ConsoleChannelRoutesTest, ALineNotSaidAnswers200WithOkAndTheNotice) {
  ASSERT_NO_FATAL_FAILURE(alice_in_lobby());
  auto stream = view->subscribe();
  // Outside the channel the line is refused before the command, a chat command as well: the
  // notice a non-member's channel command gets, in `message` and on the stream; nothing said.
  const struct {
    std::string channel;
    std::string text;
  } outside[] = {
      {"#lobby", "hello"},                   // a channel with members, not the console user
      {"#lobby", ">version"},                // a chat command there
      {"#nowhere", "hello"},                 // no such channel
      {"#" + std::string(32, 'c'), "hello"},  // 33 bytes: no channel key at all
  };
  for (const auto& c : outside) {
    SCOPED_TRACE(c.channel + " " + c.text);
    const AdminResponse refused =
        post(kConsoleSpeakPath, R"({"channel":")" + c.channel + R"(","text":")" + c.text + R"("})");
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(refused.body, R"({"message":"no such channel","ok":false})");
    const auto shown = published(stream, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, ConsoleMessageKind::Notice);
    EXPECT_EQ(shown[0].text, "no such channel");
  }
  EXPECT_TRUE(frames_for(0).empty());

  // A member who may not talk gets the command's refusal: 200, `ok` false, the notice's text,
  // which the stream shows as well.
  ASSERT_EQ(post(kConsoleJoinPath, R"({"channel":"#lobby"})").status, 200);
  drain();
  ASSERT_EQ(registry->set_session_muzzled(console->snapshot().handle, false, true), 0);
  (void)published(stream, 1);
  const AdminResponse refused = post(kConsoleSpeakPath, R"({"channel":"#lobby","text":"hello"})");
  EXPECT_EQ(refused.status, 200);
  ASSERT_TRUE(refused.body.starts_with(R"({"message":")")) << refused.body;
  EXPECT_TRUE(refused.body.ends_with(R"(","ok":false})")) << refused.body;
  EXPECT_TRUE(frames_for(0).empty());
  const auto shown = published(stream, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, ConsoleMessageKind::Notice);
  EXPECT_NE(refused.body.find(shown[0].text), std::string::npos) << refused.body;
}

TEST_F(ConsoleChannelRoutesTest, AGoneConsoleSessionFindsNoActor) {
  ASSERT_NO_FATAL_FAILURE(console_and_alice_in_lobby());
  drain();
  ASSERT_TRUE(registry->unregister_session(console->snapshot().handle, false));
  const AdminResponse said = post(kConsoleSpeakPath, R"({"channel":"#lobby","text":"hello"})");
  EXPECT_EQ(said.status, 503);
  EXPECT_EQ(said.body, "");
  EXPECT_TRUE(frames_for(0).empty());
}

}  // namespace
}  // namespace korvane::console_bridge::testing
