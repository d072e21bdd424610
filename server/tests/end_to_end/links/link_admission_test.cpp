// A server dialing this one's client port, played by the test over a socket: the real binary
// checks the caller's listing, proves its password before it reserves anything, answers a
// proven caller with its hello reply, and tells the operators who follow the SERVER category of
// every refusal.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/link_outcome_notices.hpp"
#include "linked/linked_server_rows.hpp"
#include "links/transport/link_handshake.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace link_admission_end_to_end {

using namespace test_helpers;
namespace transport = server_link_transport;

constexpr std::uint16_t kPeerPort = 7000;
constexpr std::string_view kPeerHost = "peer.example";
constexpr std::string_view kRemoteSecret = "remote-secret";
constexpr std::string_view kThrottledLine = "KORVANE_SERVER_LINK_REJECTED error_id=proof-throttled ip=127.0.0.1\n";
constexpr std::string_view kLinkEnded = "KORVANE_SERVER_LINK_ENDED host=";
constexpr auto kWait = std::chrono::seconds(10);

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The software text of the server under test.
constexpr std::string_view kOwnSoftware = "Korvane Server 1.1.6";

// The hello a peer of this software (or of `software`) sends, naming itself `host` on `port`.
std::string hello_payload(std::string_view host, std::uint16_t port, std::string_view build = "19",
                          std::int32_t link_id = 24242, std::string_view software = kOwnSoftware) {
  const transport::LinkIdentityTexts identity{.software = std::string(software),
                                              .network_build = std::string(build),
                                              .server_name = std::string(host),
                                              .extra = {},
                                              .link_id = link_id};
  auto hello = transport::encode_link_hello(host, port, identity, {}, build == "19");
  EXPECT_TRUE(hello);
  return hello ? std::string(hello->payload.view()) : std::string();
}

class LinkAdmissionTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.server_fqdn = "127.0.0.1";
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        },
        [](const db::MainDatabase& database) {
          store_account(database, "watcher", "watch-pass", 4);
          add_password_link_row(database, {.host = std::string(kPeerHost), .port = kPeerPort,
                                           .password = "link-secret", .remote_password = kRemoteSecret});
        }));
    observer = log_in("watcher", "watch-pass");
    ASSERT_FALSE(HasFailure());
  }

  // One dial of the scripted peer: the hello, then the proof of `secret` when challenged. The
  // frame the server answered the proof with, if any; the peer then closes the connection.
  std::optional<LoopbackFrame> dial(std::string_view host, std::string_view secret, bool* challenged = nullptr,
                                    std::int32_t link_id = 24242) {
    LoopbackFrameConnection peer(port);
    EXPECT_TRUE(peer.send(8000, hello_payload(host, kPeerPort, "19", link_id)));
    auto challenge = peer.next(kWait);
    if (challenged != nullptr) *challenged = challenge.has_value();
    if (!challenge) return std::nullopt;
    EXPECT_EQ(challenge->type, 8005);
    const auto proof = transport::compute_link_proof(challenge->payload, protocol::SecretBytes(secret));
    EXPECT_TRUE(peer.send(8006, proof.expose().view()));
    auto answer = peer.next(kWait);
    // A refused proof closes the connection; an accepted one goes on to the state exchange, which
    // this peer leaves by closing its end.
    if (!answer || answer->type != 8001) {
      EXPECT_TRUE(peer.closed_within(kWait));
    }
    return answer;
  }

  // The notices (404) the observer reads until the one holding `until`, that one included.
  std::vector<std::string> notices_until(std::string_view until) {
    std::vector<std::string> seen;
    while (auto frame = observer->next_matching([](const LoopbackFrame& f) { return f.type == 404; }, kWait)) {
      seen.push_back(frame->payload);
      if (frame->payload.find(until) != std::string::npos) return seen;
    }
    ADD_FAILURE() << "no notice holding " << until;
    return seen;
  }

  std::unique_ptr<LoopbackFrameConnection> observer;
};

TEST_F(LinkAdmissionTest, AWrongProofIsRefusedAndTheSixthDialWithinTheWindowIsClosedAtOnce) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    bool challenged = false;
    EXPECT_FALSE(dial(kPeerHost, "not-the-secret", &challenged));
    EXPECT_TRUE(challenged);
    EXPECT_EQ(notices_until("invalid password").back(), "Server peer.example tried to login with invalid password.");
  }
  // Throttled: no challenge, however often it dials, and one line for the window.
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool challenged = true;
    EXPECT_FALSE(dial(kPeerHost, kRemoteSecret, &challenged));
    EXPECT_FALSE(challenged);
  }
  ASSERT_TRUE(server->wait_for_err(std::string(kThrottledLine))) << server->err_text();
  stop();
  EXPECT_EQ(occurrences(server->err_text(), kThrottledLine), 1u) << server->err_text();
  EXPECT_EQ(occurrences(server->err_text(), "KORVANE_SERVER_LINK_SYNC_DEGRADED"), 0u);
}

// An unlisted caller of this very build is told so in a refusal before the close; a caller of any
// other software only sees the close.
TEST_F(LinkAdmissionTest, AnUnlistedCallerIsToldOnceAMinuteHoweverOftenItDials) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    const bool own_build = attempt % 2 == 0;
    LoopbackFrameConnection caller(port);
    EXPECT_TRUE(caller.send(8000, hello_payload("c.example", 7100, "19", 24242,
                                                own_build ? kOwnSoftware : std::string_view("SlavaNap v2.4"))));
    if (own_build) {
      const auto refusal = caller.next(kWait);
      ASSERT_TRUE(refusal) << server->err_text();
      EXPECT_EQ(refusal->type, 0);
      EXPECT_EQ(refusal->payload, transport::kLinkNoRowRefusal);
    }
    EXPECT_TRUE(caller.closed_within(kWait));
  }
  // A refusal of another kind after them marks the end of what they raised.
  EXPECT_FALSE(dial(kPeerHost, "not-the-secret"));
  const auto seen = notices_until("invalid password");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Server c.example (127.0.0.1) tried to link: not in list."), 1)
      << ::testing::PrintToString(seen);
  stop();
}

TEST_F(LinkAdmissionTest, AProvenCallerGetsTheReplyAndItsLinkEndsWhenItLeaves) {
  const auto reply = dial(kPeerHost, kRemoteSecret);
  ASSERT_TRUE(reply) << server->err_text();
  EXPECT_EQ(reply->type, 8001);
  const auto decoded = transport::decode_link_hello_reply(protocol::WireMessage{
      reply->type, protocol::Bytes::copy_of(reply->payload)});
  ASSERT_TRUE(decoded) << reply->payload;
  EXPECT_TRUE(decoded->software.starts_with("Korvane Server ")) << decoded->software;
  ASSERT_TRUE(server->wait_for_err(std::string(kLinkEnded))) << server->err_text();
  EXPECT_NE(server->err_text().find("KORVANE_SERVER_LINK_DIALECT direction=inbound host=peer.example"),
            std::string::npos)
      << server->err_text();
  // Nothing stays reserved: the peer is admitted again, by a dial the moment the end line is
  // written, before the first link has let go of its name (its users are still leaving).
  const std::optional<LoopbackFrame> again = dial(kPeerHost, kRemoteSecret);
  ASSERT_TRUE(again) << server->err_text();
  EXPECT_EQ(again->type, 8001);
  EXPECT_TRUE(server->wait_for_err_count(std::string(kLinkEnded), 2)) << server->err_text();
  stop();
  EXPECT_EQ(occurrences(server->err_text(), kLinkEnded), 2u) << server->err_text();
}

// A listed peer presenting the server's own link id (learnt here from a first link's reply), as
// one that drew the same random id does, is closed before any challenge, and the operators read
// of an invalid server handle: the notice the linked-server fixtures restart a server on.
TEST_F(LinkAdmissionTest, APeerPresentingTheServersOwnLinkIdIsClosedAsAnInvalidHandle) {
  const auto reply = dial(kPeerHost, kRemoteSecret);
  ASSERT_TRUE(reply && reply->type == 8001) << server->err_text();
  const auto decoded = transport::decode_link_hello_reply(protocol::WireMessage{
      reply->type, protocol::Bytes::copy_of(reply->payload)});
  ASSERT_TRUE(decoded) << reply->payload;
  ASSERT_TRUE(server->wait_for_err(std::string(kLinkEnded))) << server->err_text();
  bool challenged = true;
  EXPECT_FALSE(dial(kPeerHost, kRemoteSecret, &challenged, decoded->link_id));
  EXPECT_FALSE(challenged);
  // The first link may have been told as linked before it ended.
  LinkOutcomeHeard heard = link_outcome_heard(*observer, kPeerHost, kWait);
  if (heard == LinkOutcomeHeard::linked) heard = link_outcome_heard(*observer, kPeerHost, kWait);
  EXPECT_EQ(heard, LinkOutcomeHeard::own_link_id);
  stop();
}

TEST_F(LinkAdmissionTest, ACallerThatNeverAnswersItsChallengeDoesNotKeepTheRealPeerOut) {
  LoopbackFrameConnection stalled(port);
  ASSERT_TRUE(stalled.send(8000, hello_payload(kPeerHost, kPeerPort)));
  const auto challenge = stalled.next(kWait);
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->type, 8005);
  // While it waits, the peer that knows the password links.
  const auto reply = dial(kPeerHost, kRemoteSecret);
  ASSERT_TRUE(reply) << server->err_text();
  EXPECT_EQ(reply->type, 8001);
  stop();
}

}  // namespace link_admission_end_to_end
}  // namespace korvane::end_to_end
