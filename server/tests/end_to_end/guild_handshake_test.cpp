// The guild handshake on the client port of the real binary: the test dials as a guild peer,
// speaks the guild frames and computes the HMAC-SHA256 proofs with OpenSSL itself, and reads the
// refusals and the KORVANE_GUILD_HANDSHAKE_REFUSED lines the server writes.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "links/persistence/guild_peer_rows.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "loopback_server_test.hpp"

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

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

std::string fresh_nonce() {
  std::array<unsigned char, 16> bytes{};
  EXPECT_EQ(RAND_bytes(bytes.data(), bytes.size()), 1);
  return hex(bytes.data(), bytes.size());
}

std::string proof(std::string_view key, std::string_view transcript) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(transcript.data()),
       transcript.size(), out.data(), &size);
  return hex(out.data(), size);
}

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
      {hello("nobody", fresh_nonce()), "4", "reason=4 by=local detail=not-registered"},
      {hello("LINKED.example", fresh_nonce()), "10", "reason=10 by=local detail=registered-as-link"},
      {hello("gamma", fresh_nonce()), "7", "reason=7 by=local detail=disabled"},
      {hello("alpha", fresh_nonce(), "2 5"), "3", "reason=3 by=local detail=no-common-version"},
      {"GUILD 1 1 alpha not-a-nonce chat -", "2", "reason=2 by=local detail=malformed-hello"},
  };
  for (const auto& c : cases) {
    LoopbackFrameConnection peer(port);
    ASSERT_TRUE(peer.send(kHello, c.hello));
    EXPECT_EQ(refusal_of(peer), c.code) << c.hello;
    EXPECT_TRUE(refused_line(c.line)) << c.line << "\n" << server->err_text();
  }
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
  };
  const Case cases[] = {
      {"ALPHA", kAlphaKey, false, "accepted", ""},
      {"alpha", "not-the-shared-key-0123456789", false, "5", "reason=5 by=local detail=proof-mismatch"},
      {"alpha", kAlphaKey, true, "2", "reason=2 by=local detail=unexpected-handshake-message"},
  };
  for (const auto& c : cases) {
    LoopbackFrameConnection peer(port);
    const std::string nonce = fresh_nonce();
    ASSERT_TRUE(peer.send(kHello, hello(c.srv, nonce)));
    const auto reply = peer.next(std::chrono::seconds(10));
    ASSERT_TRUE(reply) << server->err_text();
    ASSERT_EQ(reply->type, kHelloReply) << reply->payload;
    const auto fields = words(reply->payload);
    ASSERT_EQ(fields.size(), 5u) << reply->payload;
    EXPECT_EQ(fields[0], "1");
    EXPECT_EQ(fields[1], "beta");
    EXPECT_EQ(fields[2].size(), 32u);
    EXPECT_EQ(fields[3], kCapabilities);
    EXPECT_EQ(fields[4], "Bt");
    const std::string agreed = "alpha beta " + nonce + " " + fields[2] + " 1 " + std::string(kCapabilities) + " " +
                               std::string(kCapabilities) + " - Bt";
    if (c.ping_instead) {
      ASSERT_TRUE(peer.send(kPing, "cookie"));
    } else {
      ASSERT_TRUE(peer.send(kInitiatorProof, proof(c.key, "GUILD1 initiator " + agreed)));
    }
    if (c.outcome == "accepted") {
      const auto answer = peer.next(std::chrono::seconds(10));
      ASSERT_TRUE(answer) << server->err_text();
      EXPECT_EQ(answer->type, kAcceptorProof);
      EXPECT_EQ(answer->payload, proof(c.key, "GUILD1 acceptor " + agreed));
    } else {
      EXPECT_EQ(refusal_of(peer), c.outcome) << c.srv;
      EXPECT_TRUE(refused_line(c.line)) << c.line << "\n" << server->err_text();
    }
  }
}

}  // namespace
}  // namespace korvane::test_helpers
