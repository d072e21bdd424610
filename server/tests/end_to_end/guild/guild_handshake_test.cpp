// The guild handshake on the client port of the real binary: the test dials as a guild peer,
// speaks the guild frames and computes the HMAC-SHA256 proofs with OpenSSL itself, and reads the
// refusals and the KORVANE_GUILD_HANDSHAKE_REFUSED lines the server writes; once proved, it also
// announces users the way no real peer would.

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "links/persistence/guild_peer_rows.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "clients/guild_peer_client.hpp"
#include "clients/guild_peer_proof.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::test_helpers {
namespace {

constexpr std::uint16_t kHello = 9000;
constexpr std::uint16_t kHelloReply = 9001;
constexpr std::uint16_t kInitiatorProof = 9002;
constexpr std::uint16_t kAcceptorProof = 9003;
constexpr std::uint16_t kPing = 9004;
constexpr std::uint16_t kRefusal = 9006;
constexpr std::string_view kCapabilities = "chat,im,search,browse,xfer";
constexpr std::string_view kAlphaKey = "alpha-shared-key-0123456789abcdef";
constexpr std::string_view kGammaKey = "gamma-shared-key-0123456789abcdef";

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class GuildHandshakeTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.server_fqdn = "beta";
          settings.display_name = "Bt";
        },
        [](const db::MainDatabase& database) {
          const auto add = [&](std::string host, std::string_view key, bool enabled) {
            server_link_persistence::GuildPeerRequest peer;
            peer.hostname = std::move(host);
            peer.port = 8888;
            peer.enabled = enabled;
            peer.key = protocol::SecretBytes(key);
            ASSERT_TRUE(server_link_persistence::create_guild_peer(database, peer).has_value());
          };
          add("alpha", kAlphaKey, true);
          add("gamma", kGammaKey, false);
          server_link_persistence::CreateLinkedServerRequest link;
          link.hostname = "linked.example";
          link.port = 8888;
          link.enabled = false;
          link.password = protocol::SecretBytes("secret");
          link.remote_password = protocol::SecretBytes("remote");
          link.reconnect_seconds = 30;
          ASSERT_TRUE(
              server_link_persistence::create_linked_server(server_link_persistence::LinkedServerRepository{database, nullptr},
                                                            link, true)
                  .has_value());
        }));
    ASSERT_NO_FATAL_FAILURE(serve());
  }

  static std::string hello(std::string_view srv, std::string_view nonce, std::string_view versions = "1 1") {
    return "GUILD " + std::string(versions) + " " + std::string(srv) + " " + std::string(nonce) + " " +
           std::string(kCapabilities) + " -";
  }

  // The refusal code the server answers with, or "(none)".
  static std::string refusal_of(LoopbackFrameConnection& peer) {
    const auto frame = peer.next(std::chrono::seconds(10));
    if (!frame) return "(none)";
    if (frame->type != kRefusal) return "(type " + std::to_string(frame->type) + ")";
    return frame->payload;
  }

  static std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Whether a line of the operation log's file holds every text, within the bound.
  bool operation_log_holds_within(std::initializer_list<std::string_view> texts, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      std::istringstream lines(read_text(root / "logs" / "operations.jsonl"));
      for (std::string line; std::getline(lines, line);) {
        if (std::ranges::all_of(texts, [&](std::string_view text) { return line.find(text) != std::string::npos; })) {
          return true;
        }
      }
      ::usleep(20000);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  bool refused_line(std::string_view fields) {
    return server->wait_for_err("KORVANE_GUILD_HANDSHAKE_REFUSED direction=inbound " + std::string(fields) + "\n");
  }
};

TEST_F(GuildHandshakeTest, RefusesWhatMayNotJoinWithItsReasonAndLogsIt) {
  struct Case {
    std::string hello;
    std::string code;
    std::string line;
  };
  const Case cases[] = {
      {hello("nobody", guild_peer_nonce()), "4", "reason=4 by=local detail=not-registered"},
      {hello("LINKED.example", guild_peer_nonce()), "10", "reason=10 by=local detail=registered-as-link"},
      {hello("gamma", guild_peer_nonce()), "7", "reason=7 by=local detail=disabled"},
      {hello("alpha", guild_peer_nonce(), "2 5"), "3", "reason=3 by=local detail=no-common-version"},
      {hello("alpha", guild_peer_nonce(), "0 0"), "3", "reason=3 by=local detail=no-common-version"},
      {"GUILD 1 1 alpha not-a-nonce chat -", "2", "reason=2 by=local detail=malformed-hello"},
  };
  for (const auto& c : cases) {
    LoopbackFrameConnection peer(port);
    ASSERT_TRUE(peer.send(kHello, c.hello));
    EXPECT_EQ(refusal_of(peer), c.code) << c.hello;
    EXPECT_TRUE(refused_line(c.line)) << c.line << "\n" << server->err_text();
  }
  // Each refusal is a guild.refused event of the operation log, named by the peer it announced.
  EXPECT_TRUE(operation_log_holds_within({"guild.refused", "nobody"}, std::chrono::seconds(10)))
      << read_text(root / "logs" / "operations.jsonl");
  // The client port still serves ordinary clients.
  auto client = log_in("after_guild");
  EXPECT_FALSE(HasFailure());
}

TEST_F(GuildHandshakeTest, ProvesTheKeyBothWaysAndRefusesAWrongProofOrMessage) {
  struct Case {
    std::string srv;
    std::string_view key;
    bool ping_instead = false;
    std::string outcome;  // "accepted" or the refusal code
    std::string line;
    std::string versions = "1 1";
  };
  const Case cases[] = {
      {"ALPHA", kAlphaKey, false, "accepted", ""},
      {"alpha", kAlphaKey, false, "accepted", "", "0 1"},
      {"alpha", kAlphaKey, false, "accepted", "", "1 65535"},
      {"alpha", "not-the-shared-key-0123456789", false, "5", "reason=5 by=local detail=proof-mismatch"},
      {"alpha", kAlphaKey, true, "2", "reason=2 by=local detail=unexpected-handshake-message"},
  };
  for (const auto& c : cases) {
    LoopbackFrameConnection peer(port);
    const std::string nonce = guild_peer_nonce();
    ASSERT_TRUE(peer.send(kHello, hello(c.srv, nonce, c.versions)));
    const auto reply = peer.next(std::chrono::seconds(10));
    ASSERT_TRUE(reply) << server->err_text();
    ASSERT_EQ(reply->type, kHelloReply) << reply->payload;
    const auto fields = words(reply->payload);
    ASSERT_EQ(fields.size(), 5u) << reply->payload;
    EXPECT_EQ(fields[0], "1");
    EXPECT_EQ(fields[1], "beta");
    EXPECT_EQ(fields[2].size(), 32u);
    // The server's own words: those a peer built to the protocol knows, and msgserv, which it
    // ignores.
    EXPECT_EQ(fields[3], std::string(kCapabilities) + ",msgserv");
    EXPECT_EQ(fields[4], "Bt");
    const std::string agreed = "alpha beta " + nonce + " " + fields[2] + " 1 " + std::string(kCapabilities) + " " +
                               fields[3] + " - Bt";
    if (c.ping_instead) {
      ASSERT_TRUE(peer.send(kPing, "cookie"));
    } else {
      ASSERT_TRUE(peer.send(kInitiatorProof, guild_peer_proof(c.key, "GUILD1 initiator " + agreed)));
    }
    if (c.outcome == "accepted") {
      const auto answer = peer.next(std::chrono::seconds(10));
      ASSERT_TRUE(answer) << server->err_text();
      EXPECT_EQ(answer->type, kAcceptorProof);
      EXPECT_EQ(answer->payload, guild_peer_proof(c.key, "GUILD1 acceptor " + agreed));
    } else {
      EXPECT_EQ(refusal_of(peer), c.outcome) << c.srv;
      EXPECT_TRUE(refused_line(c.line)) << c.line << "\n" << server->err_text();
    }
  }
}

// A peer that says Hello and then nothing more is refused as malformed once the handshake's
// 30-second limit has passed, and the limit, not the read it cut short, is logged and recorded.
TEST_F(GuildHandshakeTest, APeerSilentAfterItsHelloIsRefusedAtTheTimeLimit) {
  LoopbackFrameConnection peer(port);
  ASSERT_TRUE(peer.send(kHello, hello("alpha", guild_peer_nonce())));
  const auto reply = peer.next(std::chrono::seconds(10));
  ASSERT_TRUE(reply) << server->err_text();
  ASSERT_EQ(reply->type, kHelloReply) << reply->payload;
  const auto refusal = peer.next(std::chrono::seconds(50));
  ASSERT_TRUE(refusal) << server->err_text();
  EXPECT_EQ(refusal->type, kRefusal) << refusal->payload;
  EXPECT_EQ(refusal->payload, "2");
  EXPECT_TRUE(server->wait_for_err("KORVANE_GUILD_HANDSHAKE_REFUSED direction=inbound reason=2 detail=timeout\n"))
      << server->err_text();
  EXPECT_TRUE(operation_log_holds_within({"guild.failed", "\"timeout\"", "alpha"}, std::chrono::seconds(10)))
      << read_text(root / "logs" / "operations.jsonl");
  EXPECT_EQ(server->err_text().find("detail=handshake-read"), std::string::npos) << server->err_text();
}

TEST_F(GuildHandshakeTest, AProvedPeerIsServedAndItsFaultsAreAnsweredWhileTheConnectionGoesOn) {
  LoopbackFrameConnection peer(port);
  ASSERT_TRUE(play_guild_handshake(peer, "alpha", kAlphaKey)) << server->err_text();
  EXPECT_TRUE(server->wait_for_err("KORVANE_GUILD_CONNECTED peer=alpha direction=Inbound "
                                   "capabilities=[Chat, Im, Browse, Search, Xfer]\n"))
      << server->err_text();
  // The initial exchange: the (empty) cluster, then the number of users announced.
  const auto list = peer.next(std::chrono::seconds(10));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->type, 9008);
  EXPECT_EQ(list->payload, "beta -");
  const auto count = peer.next(std::chrono::seconds(10));
  ASSERT_TRUE(count);
  EXPECT_EQ(count->type, 9012);
  EXPECT_EQ(count->payload, "beta 0");

  struct Case {
    std::uint16_t type;
    std::string payload;
    std::uint16_t answer_type;
    std::string answer;
  };
  const Case cases[] = {
      {8000, "not guild", 9005, "1"},  // no answer: the Ping after it is the next one answered
      {9009, "x", 9007, "9009 8"},
      {9010, "alpha joe", 9007, "9010 6"},
      {9012, "gamma 1", 9007, "9012 14"},
      {9040, "alpha 7 joe 10 bob", 9042, "beta 7 13 bob 0"},  // joe was never announced
      {kPing, "42", 9005, "42"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(peer.send(c.type, c.payload));
    if (c.type == 8000) {
      ASSERT_TRUE(peer.send(kPing, "1"));
    }
    const auto answer = peer.next(std::chrono::seconds(10));
    ASSERT_TRUE(answer) << c.type << "\n" << server->err_text();
    EXPECT_EQ(answer->type, c.answer_type) << c.type;
    EXPECT_TRUE(answer->payload.starts_with(c.answer)) << c.type << ": " << answer->payload;
  }
  // The peer's Refusal ends the connection with its code.
  ASSERT_TRUE(peer.send(kRefusal, "1 going away"));
  EXPECT_TRUE(server->wait_for_err("KORVANE_GUILD_DISCONNECTED peer=alpha reason=1 by=remote detail=going away\n"))
      << server->err_text();
}

// A peer's users named like a service or a level are shown qualified, and the bare name still
// leads a local private message to the service, never to the peer.
TEST_F(GuildHandshakeTest, APeersUserNamedLikeAServiceLeavesTheServiceToLocalMessages) {
  LoopbackFrameConnection peer(port);
  ASSERT_TRUE(play_guild_handshake(peer, "alpha", kAlphaKey)) << server->err_text();
  for (const std::string nick : {"OperServ", "Elite"}) {
    ASSERT_TRUE(peer.send(9010, "alpha " + nick + " 100 User 0 3 \"client\" 0"));
  }
  auto alice = log_in("alice");
  ASSERT_TRUE(alice);
  for (const std::string_view shown : {"OperServ(alpha)", "Elite(alpha)"}) {
    std::optional<LoopbackFrame> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!found && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(alice->send(603, shown));
      found = alice->next_matching([](const LoopbackFrame& frame) { return frame.type == 604; },
                                   std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(found) << shown << "\n" << server->err_text();
    EXPECT_NE(found->payload.find("alpha"), std::string::npos) << found->payload;
  }
  ASSERT_TRUE(alice->send(205, "OperServ whowas"));
  const auto answer = alice->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == 205 && frame.payload.starts_with("OperServ "); },
      std::chrono::seconds(10));
  // The service's own answer (in the server's language); the peer's user never speaks.
  ASSERT_TRUE(answer) << server->err_text();
  // Everything the peer was sent up to the answer of a later Ping: no private message among it.
  ASSERT_TRUE(peer.send(kPing, "77"));
  while (auto frame = peer.next(std::chrono::seconds(10))) {
    EXPECT_NE(frame->type, 9030) << frame->payload;
    if (frame->type == 9005 && frame->payload == "77") return;
  }
  ADD_FAILURE() << "no answer to the Ping\n" << server->err_text();
}

// A peer's users written in one burst are read by the server as one long run of UserOnline
// frames, broken by a fault, a departure and a new login of one user, then a Ping and the count:
// every answer, notice, user and line comes out in the order the frames were sent.
TEST_F(GuildHandshakeTest, AnExchangeReadInOneBurstIsAppliedInTheOrderSent) {
  auto watcher = log_in("wat");
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->send(207, "u5"));
  ASSERT_TRUE(watcher->next_matching([](const LoopbackFrame& frame) { return frame.type == 301; },
                                     std::chrono::seconds(10)));
  LoopbackFrameConnection peer(port);
  ASSERT_TRUE(play_guild_handshake(peer, "alpha", kAlphaKey)) << server->err_text();
  // The server's own exchange (its ServerList and its user wat) ends with its UserCount.
  std::optional<LoopbackFrame> count;
  while ((count = peer.next(std::chrono::seconds(10))) && count->type != 9012) {
  }
  ASSERT_TRUE(count) << server->err_text();
  EXPECT_EQ(count->payload, "beta 1");
  const auto online = [](std::string_view nick, int login_time) {
    return std::pair<std::uint16_t, std::string>{
        9010, "alpha " + std::string(nick) + " " + std::to_string(login_time) + " User 0 3 \"client\" 0"};
  };
  std::vector<std::pair<std::uint16_t, std::string>> frames;
  for (int i = 0; i < 300; ++i) {
    frames.push_back(online("u" + std::to_string(i), 100));
    if (i == 100) frames.emplace_back(9010, "alpha bad");
    if (i == 150) {
      frames.emplace_back(9011, "alpha u5");
      frames.push_back(online("u5", 200));
    }
  }
  frames.emplace_back(kPing, "88");
  frames.emplace_back(9012, "alpha 300");
  ASSERT_TRUE(peer.send_together(frames));

  const auto report = peer.next(std::chrono::seconds(30));
  ASSERT_TRUE(report) << server->err_text();
  EXPECT_EQ(report->type, 9007);
  EXPECT_TRUE(report->payload.starts_with("9010 6")) << report->payload;
  const auto pong = peer.next(std::chrono::seconds(30));
  ASSERT_TRUE(pong) << server->err_text();
  EXPECT_EQ(pong->type, 9005);
  EXPECT_EQ(pong->payload, "88");
  EXPECT_TRUE(server->wait_for_err("KORVANE_GUILD_SYNC_COUNT_MISMATCH peer=alpha announced=300 received=301\n"))
      << server->err_text();

  // u5 arrived, left and arrived again, in that order.
  std::vector<std::uint16_t> told;
  while (told.size() < 3) {
    const auto frame = watcher->next_matching(
        [](const LoopbackFrame& f) { return (f.type == 209 || f.type == 210) && f.payload.starts_with("u5"); },
        std::chrono::seconds(20));
    if (!frame) break;
    told.push_back(frame->type);
  }
  EXPECT_EQ(told, (std::vector<std::uint16_t>{209, 210, 209})) << server->err_text();
  for (const std::string_view nick : {"u0", "u5", "u299"}) {
    ASSERT_TRUE(watcher->send(603, nick));
    const auto found = watcher->next_matching([](const LoopbackFrame& f) { return f.type == 604 || f.type == 404; },
                                              std::chrono::seconds(10));
    ASSERT_TRUE(found) << nick;
    EXPECT_EQ(found->type, 604) << nick << ": " << found->payload;
    EXPECT_NE(found->payload.find("alpha"), std::string::npos) << found->payload;
  }
}

}  // namespace
}  // namespace korvane::test_helpers
