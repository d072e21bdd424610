#include "links/sessions/admission/link_admission.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "../recording_notice_sink.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "links/persistence/server_link_settings.hpp"
#include "links/sessions/frame_loop/link_serving.hpp"
#include "links/sessions/handshake/link_frame_io.hpp"
#include "links/transport/link_handshake.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::server_link {
namespace link_admission_tests {

using open_nap_session::SessionExitReason;
using testing::RecordingNoticeSink;
using Kind = LinkTopologyEventKind;
namespace transport = server_link_transport;

constexpr std::int32_t kOwnId = 77;
const std::string kName = "[peer.example]:8888";

// A resolver with a fixed answer.
struct FixedResolver : host_resolution::HostResolver {
  explicit FixedResolver(host_resolution::AddressList answer) : answer(std::move(answer)) {}
  rt::Awaitable<std::optional<host_resolution::AddressList>> resolve(std::string) override { co_return answer; }
  host_resolution::AddressList answer;
};

std::string hello_of(std::string_view host, std::int32_t link_id, std::string_view build = "19",
                     std::vector<std::int32_t> ids = {}) {
  const transport::LinkIdentityTexts identity{"Korvane Server 1.1.6", std::string(build), std::string(host), "",
                                              link_id};
  auto hello = transport::encode_link_hello(host, 8888, identity, ids, build != "18");
  std::string payload = hello ? std::string(hello->payload.view()) : std::string();
  // The encoder writes only the two known builds: any other goes in as the peer would send it.
  if (build != "18" && build != "19") {
    const auto at = payload.find(" 19 ");
    if (at != std::string::npos) payload.replace(at, 4, " \"" + std::string(build) + "\" ");
  }
  return payload;
}

class LinkAdmissionTest : public ::testing::Test {
 protected:
  void make_service(server_link_persistence::LinkAuthMode mode, std::optional<std::uint32_t> max_direct_links = {},
                    host_resolution::AddressList resolved = {}) {
    auto database = db::schema::open_main_database(temp.path()).value();
    server_link_persistence::ServerLinkSettings settings;
    settings.max_direct_links = max_direct_links;
    ASSERT_TRUE(server_link_persistence::store_server_link_settings(database, settings, nullptr).has_value());
    repository.emplace(server_link_persistence::LinkedServerRepository{database, nullptr});
    // Admission reads the stored row at each caller: the runtime's own table is left empty.
    ASSERT_NO_FATAL_FAILURE(store_peer_row(mode));
    LinkTopology topology;
    topology.claimed_peer_names.insert(kName);
    runtime = std::make_shared<LinkRuntime>(LinkRuntimeParts{
        .identity = LinkIdentity("Korvane Server", "19", "", kOwnId, [] { return "hub.example"; }),
        .max_frame_length = 65535,
        .topology = std::move(topology),
        .database = database,
        .byte_counters = counters});
    runtime->install_notice_sink(sink);
    service = new_inbound_link_service(
        {.runtime = runtime,
         .resolver = std::make_shared<FixedResolver>(std::move(resolved)),
         .log = [this](std::string_view line) { lines.emplace_back(line); }});
  }

  // The peer's row, written afresh: the one stored before is deleted first.
  void store_peer_row(server_link_persistence::LinkAuthMode mode, bool enabled = true) {
    (void)server_link_persistence::delete_linked_server(*repository, "peer.example", 8888);
    server_link_persistence::CreateLinkedServerRequest row{.hostname = "peer.example",
                                                           .port = 8888,
                                                           .enabled = enabled,
                                                           .password = protocol::SecretBytes("local-secret"),
                                                           .remote_password = protocol::SecretBytes("remote-secret"),
                                                           .authentication = mode,
                                                           .compression_mode = compression,
                                                           .reconnect_seconds = 30};
    ASSERT_TRUE(server_link_persistence::create_linked_server(*repository, row, true).has_value());
  }

  // The admission of one connection whose far end the script plays (it gets the client's fd).
  SessionExitReason admit(const std::string& hello, std::function<void(int)> script = {}, bool stopping = false,
                          bool big_endian = false) {
    boost::asio::ip::tcp::acceptor acceptor(threads.context(),
                                            {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(acceptor.local_endpoint().port());
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    boost::asio::ip::tcp::socket accepted = acceptor.accept();
    std::thread far_end([&] {
      if (script) script(client);
      // Until the admission closes the connection.
      pollfd ready{client, POLLIN, 0};
      char chunk[256];
      while (::poll(&ready, 1, 5000) > 0 && ::read(client, chunk, sizeof chunk) > 0) {
      }
    });
    auto [stop_sender, stop] = rt::watch::channel<bool>(stopping);
    const SessionExitReason reason = rt::block_on(
        threads, service->admit_server_link(std::move(accepted), std::chrono::seconds(5), stop,
                                            protocol::WireMessage{8000, protocol::Bytes::copy_of(hello)}, big_endian));
    far_end.join();
    ::close(client);
    return reason;
  }

  std::vector<Kind> kinds() const {
    std::vector<Kind> seen;
    for (const auto& event : sink->events) seen.push_back(event.kind);
    return seen;
  }

  rt::Runtime threads;
  db::testing::TempDatabase temp;
  std::shared_ptr<RecordingNoticeSink> sink = std::make_shared<RecordingNoticeSink>();
  std::optional<server_link_persistence::LinkedServerRepository> repository;
  std::shared_ptr<LinkRuntime> runtime;
  std::shared_ptr<open_nap_session::InboundLinkService> service;
  std::vector<std::string> lines;
  server_link_persistence::LinkCompressionMode compression = server_link_persistence::LinkCompressionMode::None;
  LinkByteCounters counters;
};

// Reads `count` bytes within five seconds; false at the end of the stream or on silence.
bool read_exactly(int fd, char* out, std::size_t count) {
  for (std::size_t got = 0; got < count;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return false;
    const ssize_t part = ::read(fd, out + got, count - got);
    if (part <= 0) return false;
    got += static_cast<std::size_t>(part);
  }
  return true;
}

// One frame whose header words are in the given order; none at the end or on silence.
std::optional<protocol::WireMessage> read_frame(int fd, bool big_endian) {
  unsigned char header[4];
  if (!read_exactly(fd, reinterpret_cast<char*>(header), 4)) return std::nullopt;
  const auto word = [&](int at) {
    return static_cast<std::uint16_t>(big_endian ? (header[at] << 8) | header[at + 1]
                                                 : header[at] | (header[at + 1] << 8));
  };
  std::string payload(word(0), '\0');
  if (!read_exactly(fd, payload.data(), payload.size())) return std::nullopt;
  return protocol::WireMessage{word(2), protocol::Bytes::copy_of(payload)};
}

// Reads the challenge and answers it with the proof of `secret`, header words in the given order.
void answer_challenge(int fd, std::string_view secret, bool big_endian = false) {
  const auto challenge = read_frame(fd, big_endian);
  if (!challenge) return;
  const auto proof = transport::compute_link_proof(std::string(challenge->payload.view()), protocol::SecretBytes(secret));
  const std::string_view bytes = proof.expose().view();
  const auto length = static_cast<std::uint16_t>(bytes.size());
  const std::uint16_t type = 8006;
  std::string frame = big_endian ? std::string{static_cast<char>(length >> 8), static_cast<char>(length & 0xFF),
                                               static_cast<char>(type >> 8), static_cast<char>(type & 0xFF)}
                                 : std::string{static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                                               static_cast<char>(type & 0xFF), static_cast<char>(type >> 8)};
  frame.append(bytes);
  (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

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
       {}, "", false, std::nullopt, {ip("127.0.0.1")}},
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
