#include "link_admission_fixture.hpp"

#include <algorithm>

namespace korvane::server_link {
namespace link_admission_tests {

// Every refusal of a caller, each before anything is reserved for it: no reservation and no
// session stays, the event and the line are the refusal's own.
TEST_F(LinkAdmissionTest, EachRefusalComesBeforeAnyReservation) {
  using server_link_persistence::LinkAuthMode;
  const auto ip = [](std::string_view text) { return *bans::parse_ip_address(text); };
  struct Case {
    const char* name;
    LinkAuthMode mode;
    std::string hello;
    std::function<void(int)> script;
    std::vector<Kind> events;
    std::string line;  // a part of the one diagnostic line besides the dialect line; empty: none
    bool stopping = false;
    std::optional<std::uint32_t> limit = std::nullopt;
    host_resolution::AddressList resolved = {};
  };
  const std::vector<Case> cases{
      {"the server is stopping", LinkAuthMode::Password, hello_of("peer.example", 30), {}, {}, "", true},
      {"no hello", LinkAuthMode::Password, "not a hello", {}, {}, ""},
      {"an unsupported build", LinkAuthMode::Password, hello_of("peer.example", 30, "2\t0"), {},
       {Kind::linkBadVersion},
       "KORVANE_SERVER_LINK_REJECTED error_id=unsupported-network-build host=peer.example port=8888 network_build=2 0"},
      {"the own link id", LinkAuthMode::Password, hello_of("peer.example", kOwnId), {}, {Kind::linkInvalidHandle}, ""},
      {"not listed", LinkAuthMode::Password, hello_of("other.example", 30), {}, {Kind::linkNotListed}, ""},
      {"a caller announcing this server's own name", LinkAuthMode::Password, hello_of("HUB.example", 30), {},
       {Kind::linkNotListed}, "KORVANE_SERVER_LINK_NAME_CLASH name=hub.example ip=127.0.0.1"},
      {"a wrong proof", LinkAuthMode::Password, hello_of("peer.example", 30),
       [](int fd) { answer_challenge(fd, "wrong"); }, {Kind::linkInvalidPassword}, ""},
      {"no proof at all", LinkAuthMode::Password, hello_of("peer.example", 30), [](int fd) { ::shutdown(fd, SHUT_WR); },
       {}, ""},
      {"an address the host does not resolve to", LinkAuthMode::Resolve, hello_of("peer.example", 30), {},
       {Kind::linkInvalidIp}, "KORVANE_SERVER_LINK_REJECTED error_id=resolve-mismatch", false, std::nullopt,
       {ip("192.0.2.1")}},
      {"the own link id among the hello's", LinkAuthMode::Resolve, hello_of("peer.example", 30, "19", {kOwnId}), {},
       {}, "KORVANE_SERVER_LINK_REJECTED error_id=reservation-refused name=[peer.example]:8888 reason=own-link-id-listed",
       false, std::nullopt, {ip("127.0.0.1")}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    sink->events.clear();
    lines.clear();
    ASSERT_NO_FATAL_FAILURE(make_service(test.mode, test.limit, test.resolved));
    const SessionExitReason reason = admit(test.hello, test.script, test.stopping);
    EXPECT_EQ(reason.kind, test.stopping ? SessionExitReason::Kind::Shutdown : SessionExitReason::Kind::Rejected);
    EXPECT_EQ(kinds(), test.events);
    std::vector<std::string> other_lines;
    for (const auto& line : lines) {
      if (!line.starts_with("KORVANE_SERVER_LINK_DIALECT")) other_lines.push_back(line);
    }
    if (test.line.empty()) {
      EXPECT_TRUE(other_lines.empty()) << ::testing::PrintToString(other_lines);
    } else {
      ASSERT_EQ(other_lines.size(), 1u) << ::testing::PrintToString(other_lines);
      EXPECT_EQ(other_lines[0], test.line + "\n");
    }
    auto state = runtime->link_state().blocking_lock();  // the cleanup worker may hold it
    EXPECT_TRUE(state->pending_peers.empty());
    EXPECT_TRUE(state->sessions.empty());
  }
}

// The row is read at each admission: a row written, changed, disabled or deleted while the
// server runs decides the next caller's admission.
TEST_F(LinkAdmissionTest, EachCallerIsAdmittedByTheRowStoredAtItsDial) {
  using server_link_persistence::LinkAuthMode;
  ASSERT_NO_FATAL_FAILURE(make_service(LinkAuthMode::Password));
  const auto wrong_proof = [](int fd) { answer_challenge(fd, "wrong"); };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<Kind> events;
  };
  const std::vector<Case> cases{
      {"deleted", [&] { (void)server_link_persistence::delete_linked_server(*repository, "peer.example", 8888); },
       {Kind::linkNotListed}},
      {"added again", [&] { store_peer_row(LinkAuthMode::Password); }, {Kind::linkInvalidPassword}},
      {"disabled", [&] { store_peer_row(LinkAuthMode::Password, false); }, {Kind::linkNotListed}},
      {"enabled, checked by address", [&] { store_peer_row(LinkAuthMode::Resolve); }, {Kind::linkInvalidIp}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    test.change();
    sink->events.clear();
    // Each refusal told afresh: the held-back window of the one before is closed.
    runtime->link_state().blocking_lock()->refusal_notices.clear();
    EXPECT_EQ(admit(hello_of("peer.example", 30), wrong_proof).kind, SessionExitReason::Kind::Rejected);
    EXPECT_EQ(kinds(), test.events);
  }
}

TEST_F(LinkAdmissionTest, TheDirectLinkLimitCountsOnlyOtherPeers) {
  ASSERT_NO_FATAL_FAILURE(make_service(server_link_persistence::LinkAuthMode::Password, 1));
  (*runtime->directory().try_lock())->direct_servers["[other.example]:1"] = DirectServerEntry{{}, 1};
  const std::string hello = hello_of("peer.example", 30);
  ASSERT_FALSE(hello.empty());
  EXPECT_EQ(admit(hello).kind, SessionExitReason::Kind::Rejected);
  ASSERT_EQ(kinds(), std::vector<Kind>{Kind::linkMaxServers}) << ::testing::PrintToString(lines);
  EXPECT_EQ(sink->events[0].limit, 1);
  EXPECT_NE(std::ranges::find(lines, std::string("KORVANE_SERVER_LINK_REJECTED error_id=max-direct-links\n")),
            lines.end());
  // The peer's own earlier entry does not count against it: it is challenged.
  {
    auto directory = runtime->directory().blocking_lock();
    directory->direct_servers.clear();
    directory->direct_servers[kName] = DirectServerEntry{{}, 1};
  }
  sink->events.clear();
  EXPECT_EQ(admit(hello_of("peer.example", 30), [](int fd) { answer_challenge(fd, "wrong"); }).kind,
            SessionExitReason::Kind::Rejected);
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::linkInvalidPassword});
}

// The fifth wrong proof starts the hold, told once with the address and a line; the calls it holds
// get no challenge, and of two in a row only the first is told.
TEST_F(LinkAdmissionTest, TheFifthWrongProofStartsAHoldToldWithItsFirstHeldCall) {
  ASSERT_NO_FATAL_FAILURE(make_service(server_link_persistence::LinkAuthMode::Password));
  const auto wrong_proof = [](int fd) { answer_challenge(fd, "wrong"); };
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(admit(hello_of("peer.example", 30), wrong_proof).kind, SessionExitReason::Kind::Rejected);
  }
  std::vector<Kind> expected(5, Kind::linkInvalidPassword);
  expected.push_back(Kind::linkProofHold);
  EXPECT_EQ(kinds(), expected);
  EXPECT_EQ(sink->events.back().ip, "127.0.0.1");
  EXPECT_EQ(std::ranges::count(lines, "KORVANE_SERVER_LINK_PROOF_HOLD ip=127.0.0.1 host=peer.example minutes=10\n"), 1)
      << ::testing::PrintToString(lines);
  sink->events.clear();
  lines.clear();
  bool challenged = false;
  const auto note_challenge = [&](int fd) { challenged = read_frame(fd, false).has_value(); };
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(admit(hello_of("other-name.example", 30), note_challenge).kind, SessionExitReason::Kind::Rejected);
    EXPECT_FALSE(challenged);
  }
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::linkProofHeld});
  EXPECT_EQ(sink->events[0].host, "other-name.example");
  EXPECT_EQ(sink->events[0].suppressed, 0u);
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_SERVER_LINK_REJECTED error_id=proof-throttled ip=127.0.0.1\n"});
}

TEST_F(LinkAdmissionTest, AProvenCallerIsRegisteredAndTheSessionUndoneWithoutTheStateExchange) {
  ASSERT_NO_FATAL_FAILURE(make_service(server_link_persistence::LinkAuthMode::Password));
  const SessionExitReason reason =
      admit(hello_of("peer.example", 30), [](int fd) { answer_challenge(fd, "remote-secret"); });
  EXPECT_EQ(reason.kind, SessionExitReason::Kind::Io) << ::testing::PrintToString(lines);
  EXPECT_NE(std::ranges::find(lines, link_end_line("peer.example", std::nullopt)), lines.end());
  auto state = runtime->link_state().blocking_lock();  // the cleanup worker may hold it
  EXPECT_TRUE(state->pending_peers.empty());
  ASSERT_EQ(state->sessions.size(), 1u);
  EXPECT_EQ(state->sessions.at(kName).state, LinkSessionState::Displaced);
}

// What the admission reads and writes after the hello (which the connection counted) counts
// into the runtime's link byte counters.
TEST_F(LinkAdmissionTest, TheHandshakeBytesCountIntoTheLinkByteCounters) {
  counters = {std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<std::atomic<std::uint64_t>>(0)};
  ASSERT_NO_FATAL_FAILURE(make_service(server_link_persistence::LinkAuthMode::Password));
  std::size_t far_end_read = 0;
  const auto proof_length = transport::compute_link_proof("1", protocol::SecretBytes("remote-secret")).size();
  const SessionExitReason reason = admit(hello_of("peer.example", 30), [&](int fd) {
    unsigned char header[4];
    if (!read_exactly(fd, reinterpret_cast<char*>(header), 4)) return;
    std::string challenge(header[0] | (header[1] << 8), '\0');
    if (!read_exactly(fd, challenge.data(), challenge.size())) return;
    far_end_read = 4 + challenge.size();
    const auto proof = transport::compute_link_proof(challenge, protocol::SecretBytes("remote-secret"));
    std::string frame{static_cast<char>(proof.size()), 0, static_cast<char>(8006 & 0xFF), static_cast<char>(8006 >> 8)};
    frame.append(proof.expose().view());
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    const auto reply = read_frame(fd, false);
    if (reply) far_end_read += 4 + reply->payload.size();
  });
  EXPECT_EQ(reason.kind, SessionExitReason::Kind::Io) << ::testing::PrintToString(lines);
  EXPECT_GT(far_end_read, 0u);
  EXPECT_EQ(counters.sent->load(), far_end_read);
  EXPECT_EQ(counters.received->load(), 4 + proof_length);
}

// A big-endian caller configured for maximum compression gets its hello reply in a container
// of its own, which holds exactly the reply.
TEST_F(LinkAdmissionTest, ABigEndianCallerWithMaximumCompressionGetsItsReplyInAContainer) {
  compression = server_link_persistence::LinkCompressionMode::Max;
  ASSERT_NO_FATAL_FAILURE(make_service(server_link_persistence::LinkAuthMode::Password));
  std::optional<protocol::WireMessage> reply;
  const SessionExitReason reason = admit(
      hello_of("peer.example", 30),
      [&reply](int fd) {
        answer_challenge(fd, "remote-secret", true);
        reply = read_frame(fd, true);
      },
      false, true);
  EXPECT_EQ(reason.kind, SessionExitReason::Kind::Io) << ::testing::PrintToString(lines);
  EXPECT_NE(std::ranges::find(lines, link_end_line("peer.example", std::nullopt)), lines.end());
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->type, protocol::kLinkCompressedType);
  const auto inner = transport::decode_compressed_link_frames(reply->payload.view(), 65535);
  ASSERT_TRUE(inner.has_value());
  ASSERT_EQ(inner->size(), 1u);
  EXPECT_EQ(inner->front().type, protocol::kLinkHelloReplyType);
}

}  // namespace link_admission_tests
}  // namespace korvane::server_link
