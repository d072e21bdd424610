// The console routes over a real command execution and session registry: the refusals of every
// route before anything is sent, a private message reaching a user and a refused one shown on
// the console's own stream, whois with and without terminals, a snapshot that outlived its
// session, a full console queue, and a browse that ends by its end frame, its queue or its
// deadline.

#include "admin/console/console_bridge/console_routes.hpp"

#include <gtest/gtest.h>

#include "../console_frames/console_test_frames.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "console_routes_fixture.hpp"
#include "rt/sync/mpsc.hpp"

namespace korvane::console_bridge {
namespace {

using testing::ConsoleRoutesTest;
using testing::wire_frame;

using admin_http::AdminRequest;
using admin_http::AdminResponse;

TEST_F(ConsoleRoutesTest, RefusesBadRequestsBeforeAnythingIsSent) {
  online("alice", 1);
  const std::string long_text(4097, 'x');
  const std::string long_target(257, 'a');
  const struct {
    std::string path;
    std::string body;
    bool admin;
    std::string content_type;
    int status;
  } cases[] = {
      {std::string(kConsoleImPath), "not json", false, "text/plain", 401},
      {std::string(kConsoleWhoisPath), R"({"target":"alice"})", false, "application/json", 401},
      {std::string(kConsoleImPath), R"({"target":"alice","text":"hi"})", true, "text/plain", 415},
      {std::string(kConsoleImPath), "{", true, "application/json", 400},
      {std::string(kConsoleImPath), R"({"target":"alice"})", true, "application/json", 422},
      {std::string(kConsoleBrowsePath), R"({"target":5})", true, "application/json", 422},
      {std::string(kConsoleImPath), R"({"target":"alice","text":" "})", true, "application/json", 400},
      {std::string(kConsoleImPath), R"({"target":"alice","text":")" + long_text + R"("})", true, "application/json", 400},
      {std::string(kConsoleImPath), R"({"target":"alice","text":"two\nlines"})", true, "application/json", 400},
      {std::string(kConsoleImPath), R"({"target":"alice","text":"a\rb"})", true, "application/json", 400},
      {std::string(kConsoleImPath), R"({"target":"alice","text":"no cp932 \ud83d\ude00"})", true, "application/json", 400},
      {std::string(kConsoleImPath), R"({"target":")" + long_target + R"(","text":"hi"})", true, "application/json", 400},
      {std::string(kConsoleWhoisPath), R"({"target":"al\tice"})", true, "application/json", 400},
      {std::string(kConsoleWhoisPath), R"({"target":"al\u00a0ice"})", true, "application/json", 400},
      {std::string(kConsoleWhoisPath), R"({"target":"al\"ice"})", true, "application/json", 400},
      {std::string(kConsoleBrowsePath), R"({"target":""})", true, "application/json", 400},
      {std::string(kConsoleBrowsePath), R"({"target":"\ud83d\ude00"})", true, "application/json", 400},
  };
  for (const auto& c : cases) {
    const AdminResponse answer = post(c.path, c.body, c.admin, c.content_type);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body.substr(0, 60);
    if (c.status == 400 && c.content_type == "application/json" && c.body != "{") {
      EXPECT_EQ(answer.body, "") << c.body.substr(0, 60);
    }
  }
  EXPECT_TRUE(frames_for(0).empty());
}

TEST_F(ConsoleRoutesTest, APrivateMessageReachesTheUserAndNamesTheSender) {
  online("alice", 1);
  const AdminResponse answer = post(kConsoleImPath, R"({"target":"alice","text":"hello there"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true,"sender":"Admin"})");
  EXPECT_EQ(frames_for(0), std::vector<std::string>{"205 Admin hello there"});
  // Exactly 4096 bytes pass the route's length rule; the message's own limit is the handler's.
  const std::string longest(4096, 'y');
  EXPECT_NE(post(kConsoleImPath, R"({"target":"alice","text":")" + longest + R"("})").status, 400);
}

TEST_F(ConsoleRoutesTest, ASentPrivateMessageIsKeptAndAConversationIsReadOrClosedForEveryPage) {
  online("alice", 1);
  chat->record(ConsoleChannelMessage{"", "alice", "hi console", channel_notifications::ConsoleMessageKind::Private},
               false);
  ASSERT_EQ(post(kConsoleImPath, R"({"target":"alice","text":"hello there"})").status, 200);
  auto kept = chat->follow();
  ASSERT_EQ(kept.conversations.size(), 1U);
  const auto& lines = kept.conversations[0].lines;
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[1].sender, "Admin");
  EXPECT_EQ(lines[1].recipient, "alice");
  EXPECT_EQ(lines[1].text, "hello there");
  EXPECT_EQ(kept.conversations[0].unread, 1U);
  // A refused message is not kept (its notice goes to the server's notices).
  ASSERT_EQ(post(kConsoleImPath, R"({"target":"nobody","text":"hello"})").status, 409);
  for (const auto& conversation : chat->follow().conversations) EXPECT_NE(conversation.name, "nobody");

  const struct {
    std::string_view path;
    std::string body;
    bool admin;
    int status;
  } refusals[] = {
      {kConsoleChatReadPath, R"({"kind":"private","name":"alice"})", false, 401},
      {kConsoleChatReadPath, R"({"kind":"friend","name":"alice"})", true, 400},
      {kConsoleChatReadPath, R"({"kind":"private","name":"al ice"})", true, 400},
      {kConsoleChatClosePath, R"({"kind":"channel","name":" "})", true, 400},
      {kConsoleChatClosePath, R"({"name":"alice"})", true, 422},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(post(c.path, c.body, c.admin).status, c.status) << c.path << " " << c.body;
  }
  EXPECT_EQ(chat->follow().conversations[0].unread, 1U);

  auto pages = view->subscribe();
  const AdminResponse read = post(kConsoleChatReadPath, R"({"kind":"private","name":"ALICE"})");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, R"({"ok":true})");
  EXPECT_EQ(chat->follow().conversations[0].unread, 0U);
  const auto told = published(pages, 1);
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0], (ConsoleChannelMessage{"", "alice", "", channel_notifications::ConsoleMessageKind::Read}));
  // The server's notices are one conversation, named by its kind alone; closing one not kept is
  // no refusal.
  EXPECT_EQ(post(kConsoleChatReadPath, R"({"kind":"server"})").status, 200);
  EXPECT_EQ(post(kConsoleChatClosePath, R"({"kind":"private","name":"alice"})").status, 200);
  EXPECT_EQ(post(kConsoleChatClosePath, R"({"kind":"private","name":"alice"})").status, 200);
  for (const auto& conversation : chat->follow().conversations) EXPECT_NE(conversation.name, "alice");
}

TEST_F(ConsoleRoutesTest, ARefusedPrivateMessageIsAConflictAndItsNoticeReachesTheConsoleStream) {
  auto stream = view->subscribe();
  const AdminResponse answer = post(kConsoleImPath, R"({"target":"nobody","text":"hello"})");
  EXPECT_EQ(answer.status, 409);
  ASSERT_TRUE(answer.body.starts_with(R"({"error":"console_im_rejected","message":")")) << answer.body;
  EXPECT_TRUE(answer.body.ends_with(R"(","ok":false})")) << answer.body;
  const auto shown = published(stream, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, channel_notifications::ConsoleMessageKind::Notice);
  EXPECT_NE(answer.body.find(shown[0].text), std::string::npos) << answer.body;
}

TEST_F(ConsoleRoutesTest, WhoisListsTerminalsOnlyForAUserWithTwoSessions) {
  online("alice", 1);
  // A second terminal is an account's.
  const session_registry::AccountId account{7};
  online("bob", 2, {.account = account});
  online("bob", 3, {.account = account});
  const AdminResponse alice = post(kConsoleWhoisPath, R"({"target":"alice"})");
  EXPECT_EQ(alice.status, 200);
  EXPECT_TRUE(alice.body.starts_with(R"({"online":true,"name":"alice",)")) << alice.body;
  EXPECT_EQ(alice.body.find("terminals"), std::string::npos) << alice.body;

  const AdminResponse bob = post(kConsoleWhoisPath, R"({"target":"bob"})");
  EXPECT_EQ(bob.status, 200);
  const auto at = bob.body.find(R"("terminals":[{"ip":"192.0.2.)");
  ASSERT_NE(at, std::string::npos) << bob.body;
  EXPECT_NE(bob.body.find(R"(},{"ip":"192.0.2.)", at), std::string::npos) << bob.body;

  const AdminResponse nobody = post(kConsoleWhoisPath, R"({"target":"nobody"})");
  EXPECT_EQ(nobody.status, 404);
  EXPECT_TRUE(nobody.body.starts_with(R"({"error":"whois_not_found","message":)")) << nobody.body;
}

TEST_F(ConsoleRoutesTest, ASnapshotOfAGoneSessionFindsNoActor) {
  online("alice", 1);
  ASSERT_TRUE(registry->unregister_session(console->snapshot().handle, false));
  const AdminResponse whois = post(kConsoleWhoisPath, R"({"target":"alice"})");
  EXPECT_EQ(whois.status, 404);
  EXPECT_EQ(whois.body, R"({"error":"whois_not_found","message":null})");
  const AdminResponse im = post(kConsoleImPath, R"({"target":"alice","text":"hi"})");
  EXPECT_EQ(im.status, 503);
  EXPECT_EQ(im.body, "");
  EXPECT_TRUE(frames_for(0).empty());
}

TEST_F(ConsoleRoutesTest, AFullConsoleQueueIsLoggedAndTheRouteStillAnswers) {
  // A console session whose queue nobody reads.
  session_registry::SessionId id;
  id.bytes[0] = 77;
  auto handle = registry->reserve_console_session("stalled", id);
  ASSERT_TRUE(handle);
  auto channel = session_registry::create_console_egress();
  session_registry::CommittedIdentity identity;
  identity.name_key = "stalled";
  identity.display_name = "stalled";
  identity.level = session_registry::kLevelConsole;
  ASSERT_TRUE(registry->commit_console_session(*handle, channel.egress, identity, std::nullopt));
  while (session_registry::try_send_user_egress(channel.egress, session_registry::EgressMessage::shutdown())) {
  }
  serve_with(std::make_shared<ConsoleSession>(ConsoleSnapshot{"stalled", 0, false, *handle, channel.egress}, chat,
                                              rt::JoinHandle<void>{}));

  const AdminResponse answer = post(kConsoleImPath, R"({"target":"nobody","text":"hello"})");
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_CONSOLE_REPLY_DEGRADED route=im reason=full frames=1"});
}

TEST_F(ConsoleRoutesTest, ABrowseEndsAtItsEndFrameItsClosedQueueOrItsDeadline) {
  const auto row = [](std::string_view name) {
    return protocol::Bytes::copy_of(wire_frame(212, "alice \"" + std::string(name) + "\" 00 10 128 44100 60"));
  };
  {
    auto [sender, receiver] = rt::mpsc::unbounded<protocol::Bytes>();
    // Rows may come several to an item.
    ASSERT_TRUE(sender.send(protocol::Bytes::copy_of(std::string(row("a.mp3").view()) + std::string(row("b.mp3").view()))));
    ASSERT_TRUE(sender.send(protocol::Bytes::copy_of(wire_frame(404, "first"))));
    ASSERT_TRUE(sender.send(protocol::Bytes::copy_of(wire_frame(212, "alice \"short.mp3\" 00 10 128 44100"))));
    ASSERT_TRUE(sender.send(protocol::Bytes::copy_of(wire_frame(404, "second"))));
    ASSERT_TRUE(sender.send(protocol::Bytes::copy_of(wire_frame(213, "alice"))));
    ASSERT_TRUE(sender.send(row("late.mp3")));
    const auto collected =
        rt::block_on(runtime, collect_browse(std::move(receiver), std::chrono::seconds(5), false));
    EXPECT_TRUE(collected.complete);
    ASSERT_EQ(collected.files.size(), 2u);
    EXPECT_EQ(collected.files.text(), R"({"bitrate":128,"filename":"a.mp3","frequency":44100,"seconds":60,"size":10},)"
                                      R"({"bitrate":128,"filename":"b.mp3","frequency":44100,"seconds":60,"size":10})");
    EXPECT_EQ(collected.message, "first");
  }
  {
    auto [sender, receiver] = rt::mpsc::unbounded<protocol::Bytes>();
    ASSERT_TRUE(sender.send(row("b.mp3")));
    { auto gone = std::move(sender); }
    const auto collected =
        rt::block_on(runtime, collect_browse(std::move(receiver), std::chrono::seconds(5), false));
    EXPECT_TRUE(collected.complete);
    EXPECT_EQ(collected.files.size(), 1u);
  }
  {
    auto [sender, receiver] = rt::mpsc::unbounded<protocol::Bytes>();
    ASSERT_TRUE(sender.send(row("c.mp3")));
    ASSERT_TRUE(sender.send(row("d.mp3")));
    const auto collected =
        rt::block_on(runtime, collect_browse(std::move(receiver), std::chrono::milliseconds(200), false));
    EXPECT_FALSE(collected.complete);
    EXPECT_EQ(collected.files.size(), 2u);
    EXPECT_EQ(collected.message, std::nullopt);
  }
}

}  // namespace
}  // namespace korvane::console_bridge
