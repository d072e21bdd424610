// Over the real binary, an Elite (A) and two Users (B, C) in #lobby, with the invite alias "join":
// commands typed in the channel run as the messages they stand for. A's ">topic hello" gives B
// the topic; A's ">op bravo" lets B's ">kick carol bye" put C out; A's ">admin kill carol" ends
// C's session; B's ">whois alpha" is answered to B alone; A's ">JOIN carol" invites C; A's
// private messages to OperServ ("stats") and ChanServ ("op #lobby carol") are answered by the
// services; B's ">admin kill alpha" is refused; a password typed in the channel is not logged.
// Typed numbers and ">say" send nothing, and the server family is for Moderators. A channel text
// naming a message type runs as that message from its typist.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "state/channels/store/channel_store.hpp"

namespace korvane::end_to_end {
namespace typed_commands_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kPrivateMessage = 205;
constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPart = 401;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kChannelText = 403;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kTopic = 410;
constexpr std::uint16_t kInvite = 430;
constexpr std::uint16_t kWhoisOnline = 604;
constexpr std::uint16_t kRedirect = 821;

class TypedCommandsEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          settings.reconnect_cooldown_enabled = false;
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.invite_alias = "join";
        },
        [](const db::MainDatabase& database) {
          store_account(database, "alpha", "apass", 4);
          store_account(database, "bravo", "bpass", 1);
          store_account(database, "carol", "cpass", 1);
          const auto current = channel::load_registered_channels(database);
          ASSERT_TRUE(current.has_value());
          auto lobby = channel::new_registered_channel("#lobby", "Talk here", false, 1, 100);
          ASSERT_TRUE(lobby.has_value());
          const std::vector<channel::RegisteredChannel> channels{*lobby};
          ASSERT_TRUE(channel::replace_registered_channels(database, current->revision, channels).has_value());
        }));
  }

  void join(LoopbackFrameConnection& client) {
    EXPECT_TRUE(client.send(kJoin, "#lobby"));
    EXPECT_TRUE(client.frames_until(kJoinListEnd, 10s)) << server->err_text();
  }

  static bool type_in_lobby(LoopbackFrameConnection& client, std::string_view line) {
    return client.send(kPublic, "#lobby " + std::string(line));
  }

  // The next line from "Server" in #lobby that holds the text; whether a whois answer (604) came
  // before it.
  static std::optional<LoopbackFrame> server_line(LoopbackFrameConnection& client, std::string_view text,
                                                  bool* whois_frame_seen = nullptr) {
    return client.next_matching(
        [&](const LoopbackFrame& frame) {
          if (frame.type == kWhoisOnline && whois_frame_seen != nullptr) *whois_frame_seen = true;
          return frame.type == kChannelText && frame.payload.starts_with("#lobby Server ") &&
                 frame.payload.find(text) != std::string::npos;
        },
        10s);
  }
};

TEST_F(TypedCommandsEndToEnd, ChannelWordsOperatorWordsAndServiceVerbsRunAsTheirMessages) {
  auto a = log_in("alpha", "apass");
  auto b = log_in("bravo", "bpass");
  auto c = log_in("carol", "cpass");
  ASSERT_FALSE(HasFailure());
  join(*a);
  join(*b);
  join(*c);

  ASSERT_TRUE(type_in_lobby(*a, ">topic hello"));
  EXPECT_TRUE(heard(*b, kTopic, "#lobby hello")) << server->err_text();

  // A makes B an operator of #lobby; B's typed kick then puts C out.
  ASSERT_TRUE(type_in_lobby(*a, ">op bravo"));
  EXPECT_TRUE(heard_text(*b, "You are operator on channel #lobby.")) << server->err_text();
  ASSERT_TRUE(type_in_lobby(*b, ">kick carol bye"));
  EXPECT_TRUE(heard(*c, kPart, "#lobby")) << server->err_text();

  // Back in, C is killed by A's typed kill.
  join(*c);
  ASSERT_TRUE(type_in_lobby(*a, ">admin kill carol"));
  EXPECT_TRUE(c->closed_within(10s)) << server->err_text();

  // B's whois is answered to B alone: the whois frame, and a notice in the channel for a name
  // that is not online; A, in the same channel, sees none of it.
  ASSERT_TRUE(type_in_lobby(*b, ">whois alpha"));
  const auto whois = next_of_type(*b, kWhoisOnline);
  ASSERT_TRUE(whois) << server->err_text();
  EXPECT_TRUE(whois->payload.starts_with("alpha ")) << whois->payload;
  ASSERT_TRUE(type_in_lobby(*b, ">whois nobody"));
  EXPECT_TRUE(server_line(*b, "nobody")) << server->err_text();
  ASSERT_TRUE(type_in_lobby(*a, ">version"));
  bool whois_frame_at_a = false;
  EXPECT_TRUE(server_line(*a, "", &whois_frame_at_a)) << server->err_text();
  EXPECT_FALSE(whois_frame_at_a);

  // The alias: ">JOIN carol" invites C, who is back but not in the channel.
  auto c_again = log_in("carol", "cpass");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(type_in_lobby(*a, ">JOIN carol"));
  const auto invitation = next_of_type(*c_again, kInvite);
  ASSERT_TRUE(invitation) << server->err_text();
  EXPECT_NE(invitation->payload.find("#lobby"), std::string::npos) << invitation->payload;
  join(*c_again);

  // The services answer A's private messages with their own notices.
  const auto from_service = [](LoopbackFrameConnection& client, std::string_view service) {
    return client.next_matching(
        [&](const LoopbackFrame& frame) {
          return frame.type == kPrivateMessage && frame.payload.starts_with(std::string(service) + " ");
        },
        10s);
  };
  ASSERT_TRUE(a->send(kPrivateMessage, "OperServ stats"));
  EXPECT_TRUE(from_service(*a, "OperServ")) << server->err_text();
  // ChanServ's op runs the channel operator change: C is told, and a second one is refused.
  ASSERT_TRUE(a->send(kPrivateMessage, "ChanServ op #lobby carol"));
  EXPECT_TRUE(heard_text(*c_again, "You are operator on channel #lobby.")) << server->err_text();
  ASSERT_TRUE(a->send(kPrivateMessage, "ChanServ op #lobby carol"));
  const auto chanserv = from_service(*a, "ChanServ");
  ASSERT_TRUE(chanserv) << server->err_text();
  EXPECT_NE(chanserv->payload.find("carol"), std::string::npos) << chanserv->payload;

  // A User's typed kill of the Elite is refused in the channel, and A stays.
  ASSERT_TRUE(type_in_lobby(*b, ">admin kill alpha"));
  EXPECT_TRUE(server_line(*b, "")) << server->err_text();
  ASSERT_TRUE(type_in_lobby(*a, ">version"));
  EXPECT_TRUE(server_line(*a, "")) << server->err_text();

  // A password typed in the channel never reaches the log.
  ASSERT_TRUE(type_in_lobby(*a, ">admin register dave Sup3rSecretPw"));
  EXPECT_TRUE(server_line(*a, "dave")) << server->err_text();
  const ProcessResult served = server->finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
  EXPECT_EQ(served.err.find("Sup3rSecretPw"), std::string::npos);
}

// ">" with a number after it, and ">say", are nobody's command and send nothing: A's next
// channel text is B's plain line, and no line from "Server" answers B before it. B, a User, is
// refused a typed server command; A's connect without a server gets its syntax line, "st" the
// unknown-command line; A's typed redirect reaches B.
TEST_F(TypedCommandsEndToEnd, MarkedNumbersAndSayStayQuietAndTheServerFamilyIsForModerators) {
  auto a = log_in("alpha", "apass");
  auto b = log_in("bravo", "bpass");
  ASSERT_FALSE(HasFailure());
  join(*a);
  join(*b);
  for (const char* line : {">5", ">12 34", ">say hello", "plain words"}) ASSERT_TRUE(type_in_lobby(*b, line));
  const auto at_a = next_of_type(*a, kChannelText);
  ASSERT_TRUE(at_a) << server->err_text();
  EXPECT_EQ(at_a->payload, "#lobby bravo plain words");
  const auto at_b = next_of_type(*b, kChannelText);
  ASSERT_TRUE(at_b) << server->err_text();
  EXPECT_EQ(at_b->payload, "#lobby bravo plain words");

  const struct {
    LoopbackFrameConnection* client;
    const char* line;
    const char* answer;
  } answered[] = {
      {b.get(), ">server links", "permission denied"},
      {a.get(), ">server connect", "Proper syntax: >server connect <server>[:<port>]"},
      {a.get(), ">server st", "Unknown command \"st\" for >server"},
  };
  for (const auto& typed : answered) {
    ASSERT_TRUE(type_in_lobby(*typed.client, typed.line));
    EXPECT_TRUE(server_line(*typed.client, typed.answer)) << typed.line << server->err_text();
  }
  ASSERT_TRUE(type_in_lobby(*a, ">admin redirect elsewhere.example 8888"));
  EXPECT_TRUE(heard(*b, kRedirect, "elsewhere.example 8888")) << server->err_text();
  stop();
}


// A channel text of ">" and a message type, or ">raw" and the type, is handled as that message
// from its typist, through the same checks as one from the socket: B's typed private messages
// reach A as B's. In a channel B is not in, the form is no message (A's next message is B's
// raw one), and a type only servers send each other ends B's session as it would from the socket.
TEST_F(TypedCommandsEndToEnd, AChannelTextNamingAMessageTypeIsHandledAsThatMessageFromTheTypist) {
  auto a = log_in("alpha", "apass");
  auto b = log_in("bravo", "bpass");
  ASSERT_FALSE(HasFailure());
  join(*a);
  join(*b);
  ASSERT_TRUE(type_in_lobby(*b, ">205 alpha hello there"));
  auto message = next_of_type(*a, kPrivateMessage);
  ASSERT_TRUE(message) << server->err_text();
  EXPECT_EQ(message->payload, "bravo hello there");
  ASSERT_TRUE(b->send(kPublic, "#elsewhere >205 alpha not a member"));
  ASSERT_TRUE(type_in_lobby(*b, ">RAW 205 alpha typed raw"));
  message = next_of_type(*a, kPrivateMessage);
  ASSERT_TRUE(message) << server->err_text();
  EXPECT_EQ(message->payload, "bravo typed raw");
  ASSERT_TRUE(type_in_lobby(*b, ">8003 205 1 alpha spoofed"));
  EXPECT_TRUE(b->closed_within(10s)) << server->err_text();
}

}  // namespace typed_commands_end_to_end
}  // namespace korvane::end_to_end
