// A server dialing this one's client port, played by the test over a socket: the real binary
// checks the caller's listing, proves its password before it reserves anything, answers a
// proven caller with its hello reply, and tells the operators who follow the SERVER category of
// every refusal, a hold after five wrong proofs and the calls it holds (once a minute), and a
// caller that closed the link on the reply as such, never as a link made.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "linked/link_outcome_notices.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/scripted_link_dialer.hpp"
#include "links/transport/change_order.hpp"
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
                          std::int32_t link_id = 24242, std::string_view software = kOwnSoftware,
                          std::string_view extra = {}) {
  const transport::LinkIdentityTexts identity{.software = std::string(software),
                                              .network_build = std::string(build),
                                              .server_name = std::string(host),
                                              .extra = std::string(extra),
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

  // The operation log as written so far.
  std::string operation_log() const {
    std::ifstream in(root / "logs" / "operations.jsonl");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The operation log once it holds `part` (within a bound).
  std::string operation_log_holding(std::string_view part) const {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::string text = operation_log();
    while (text.find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      text = operation_log();
    }
    return text;
  }

  std::unique_ptr<LoopbackFrameConnection> observer;
};

TEST_F(LinkAdmissionTest, AWrongProofIsRefusedAndTheSixthDialWithinTheWindowIsClosedAtOnce) {
  constexpr std::string_view kHold =
      "Server peer.example (127.0.0.1) failed its fifth password proof in ten minutes: link calls from 127.0.0.1 "
      "are held for ten minutes.";
  constexpr std::string_view kHeld = "calls from 127.0.0.1 are held after five failed password proofs.";
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    bool challenged = false;
    EXPECT_FALSE(dial(kPeerHost, "not-the-secret", &challenged));
    EXPECT_TRUE(challenged);
    EXPECT_EQ(notices_until("invalid password").back(), "Server peer.example tried to login with invalid password.");
  }
  // The fifth starts the hold, told with the address, and a line says so.
  const std::vector<std::string> hold = notices_until(kHold);
  EXPECT_EQ(hold.size(), 1u) << ::testing::PrintToString(hold);
  ASSERT_TRUE(server->wait_for_err("KORVANE_SERVER_LINK_PROOF_HOLD ip=127.0.0.1 host=peer.example minutes=10\n"))
      << server->err_text();
  // Held: no challenge, however often it dials, in a burst in the same instant too; one notice,
  // record and line for them all within the minute.
  std::vector<std::future<bool>> burst;
  for (int attempt = 0; attempt < 6; ++attempt) {
    burst.push_back(std::async(std::launch::async, [&] {
      LoopbackFrameConnection peer(port);
      if (!peer.send(8000, hello_payload(kPeerHost, kPeerPort))) return true;
      return peer.next(kWait).has_value();  // a challenge
    }));
  }
  for (auto& dialled : burst) EXPECT_FALSE(dialled.get());
  // The observer's own question after the burst: its answer comes after every notice the burst
  // raised.
  ASSERT_TRUE(observer->send(214, ""));
  const auto answered = observer->frames_until(214, kWait);
  ASSERT_TRUE(answered);
  const auto held = std::count_if(answered->begin(), answered->end(), [&](const LoopbackFrame& frame) {
    return frame.type == 404 && frame.payload.find(kHeld) != std::string::npos;
  });
  EXPECT_EQ(held, 1);
  const std::string log = operation_log_holding(R"("kind":"linkProofHeld")");
  EXPECT_EQ(occurrences(log, R"("kind":"linkProofHold")"), 1u) << log;
  EXPECT_EQ(occurrences(log, R"("kind":"linkProofHeld")"), 1u) << log;
  EXPECT_EQ(occurrences(log, std::string(kRemoteSecret)), 0u);
  EXPECT_EQ(occurrences(log, "not-the-secret"), 0u);
  ASSERT_TRUE(server->wait_for_err(std::string(kThrottledLine))) << server->err_text();
  stop();
  EXPECT_EQ(occurrences(server->err_text(), kThrottledLine), 1u) << server->err_text();
  EXPECT_EQ(occurrences(server->err_text(), "error_id=proof-throttled"), 1u) << server->err_text();
  EXPECT_EQ(occurrences(server->err_text(), "KORVANE_SERVER_LINK_SYNC_DEGRADED"), 0u);
}

// A proven caller that closes the link on reading the reply, as a dialler that finds this server
// renamed does, is told as a call it closed: neither a link made nor one ended. Two such callers
// in the same instant, then one that takes the link, which alone is told linked.
TEST_F(LinkAdmissionTest, ACallerThatClosesOnTheReplyIsToldAsAClosedCallNeverAsLinked) {
  constexpr std::string_view kUntaken =
      "Server peer.example closed the link after this server's answer, before it was made; its own operation log "
      "tells why.";
  constexpr std::string_view kLinked = "Server peer.example linked.";
  const auto refuse = [&] {
    ScriptedLinkDialer caller("127.0.0.1", port, std::string(kPeerHost), kPeerPort, 24242);
    return caller.close_on_reply(kRemoteSecret, kWait);
  };
  auto first = std::async(std::launch::async, refuse);
  auto second = std::async(std::launch::async, refuse);
  const int replied = int{first.get()} + int{second.get()};
  ASSERT_GE(replied, 1);
  std::vector<std::string> seen;
  for (int told = 0; told < replied; ++told) {
    const auto more = notices_until(kUntaken);
    seen.insert(seen.end(), more.begin(), more.end());
  }
  ScriptedLinkDialer taker("127.0.0.1", port, std::string(kPeerHost), kPeerPort, 24242);
  ASSERT_TRUE(taker.link(kRemoteSecret, std::chrono::seconds(10))) << server->err_text();
  const auto linked = notices_until(kLinked);
  seen.insert(seen.end(), linked.begin(), linked.end());
  const auto count = [&](std::string_view part) {
    return std::count_if(seen.begin(), seen.end(), [&](const std::string& n) { return n.find(part) != n.npos; });
  };
  EXPECT_EQ(count(kUntaken), replied) << ::testing::PrintToString(seen);
  EXPECT_EQ(count(kLinked), 1) << ::testing::PrintToString(seen);
  EXPECT_EQ(count("Disconnected from peer.example"), 0) << ::testing::PrintToString(seen);
  const std::string log = operation_log_holding(R"("kind":"linkInbound")");
  EXPECT_EQ(occurrences(log, R"("kind":"linkUntaken")"), static_cast<std::size_t>(replied)) << log;
  EXPECT_EQ(occurrences(log, R"("kind":"linkInbound")"), 1u) << log;
  EXPECT_EQ(occurrences(log, R"("kind":"linkLost")"), 0u) << log;
  stop();
}

// An unlisted caller that announces this build's marker is told so in a refusal before the close;
// a caller of any other software only sees the close.
TEST_F(LinkAdmissionTest, AnUnlistedCallerIsToldOnceAMinuteHoweverOftenItDials) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    const bool own_build = attempt % 2 == 0;
    LoopbackFrameConnection caller(port);
    EXPECT_TRUE(caller.send(8000, hello_payload("c.example", 7100, "19", 24242,
                                                own_build ? kOwnSoftware : std::string_view("SlavaNap v2.4"),
                                                own_build ? transport::kChangeOrderMarker : std::string_view())));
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
