// Two real servers on loopback, each on its own data root and its own loopback address with the
// other as a linked server: the one that dials authenticates with build 19, the link stays up,
// and the dialling side dials again only once the link has ended. With a password the other side
// does not hold, the dial is refused before anything is reserved, and after five failed proofs
// the dialling address is closed at once. A third server the listener has no row for is told of
// once a minute, and a peer that refuses build 19 is dialled again with build 18. Elite operators
// on each side read the link notices.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "../../links/sessions/scripted_link_peer.hpp"
#include "links/transport/link_handshake.hpp"
#include "linked/linked_pair.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/linked_whois.hpp"
#include "linked/scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace linked_pair_end_to_end {

using namespace test_helpers;

constexpr auto kWait = std::chrono::seconds(60);

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A linked server played by the test on a socket of its own address: it reads the dial of the
// server under test (the announce 920 and the hello 8000, header words big-endian) and answers
// as the test says, one connection at a time, with the in-process link tests' frame reader.
class ScriptedLinkPeer {
 public:
  explicit ScriptedLinkPeer(const std::string& ip) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ScriptedLinkPeer() {
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  ScriptedLinkPeer(const ScriptedLinkPeer&) = delete;
  ScriptedLinkPeer& operator=(const ScriptedLinkPeer&) = delete;
  std::uint16_t port() const { return port_; }

  // The network build of the next dial's hello, the connection kept open for an answer; none
  // when no dial came within the limit.
  std::optional<std::string> next_dial_build(std::chrono::seconds limit) {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) <= 0) return std::nullopt;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const auto announce = server_link::testing::ScriptedPeer::read_frame(connection_);
    if (!announce || announce->type != 920) return std::nullopt;
    const auto hello = server_link::testing::ScriptedPeer::read_frame(connection_);
    if (!hello || hello->type != 8000) return std::nullopt;
    const auto decoded =
        server_link_transport::decode_link_hello({hello->type, protocol::Bytes::copy_of(hello->payload)});
    if (!decoded) return std::nullopt;
    return decoded->network_build;
  }

  void answer(std::uint16_t type, std::string_view payload) const {
    server_link::testing::ScriptedPeer::write_frame(connection_, type, payload);
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
};

using LinkedPairTest = LinkedPairFixture;

TEST_F(LinkedPairTest, TheDialerLinksWithBuild19AndDialsAgainOnlyOnceTheLinkHasEnded) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret", {}, {}, /*dials_at_start=*/false));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  // Turned on once the dialer's operator is logged in, so that he reads the first dial's notices.
  ASSERT_NO_FATAL_FAILURE(start_dialing());

  const std::string inbound = "KORVANE_SERVER_LINK_DIALECT direction=inbound host=127.0.0.1";
  ASSERT_TRUE(listener.process->wait_for_err(inbound, kWait)) << listener.process->err_text();
  ASSERT_TRUE(dialer.process->wait_for_err("KORVANE_SERVER_LINK_DIALECT direction=outbound", kWait))
      << dialer.process->err_text();
  EXPECT_NE(listener.process->err_text().find("network_build=19"), std::string::npos) << listener.process->err_text();
  // The dialer's operator reads the attempt and its connection.
  EXPECT_TRUE(notice_heard(dialer, "Trying to link this server to 127.0.0.2."));
  EXPECT_TRUE(notice_heard(dialer, "Connected to 127.0.0.2, logging in..."));
  // "Linked" only once the link is up, after the logging-in notice.
  EXPECT_TRUE(notice_heard(dialer, "Linked to 127.0.0.2."));
  // The link stays up over several of the dialer's one-second intervals, and nothing dials again
  // while it does.
  EXPECT_FALSE(link_end_within(std::chrono::seconds(5))) << both_stderr();
  EXPECT_EQ(occurrences(listener.process->err_text(), inbound), 1u) << listener.process->err_text();

  // The listener goes: the dialer's link ends, and once the listener serves again the dialer
  // links anew, nothing of the first link left reserved on either side.
  stop(listener);
  EXPECT_TRUE(dialer.process->wait_for_err(std::string(kLinkEndedLine) + "127.0.0.2", kWait))
      << dialer.process->err_text();
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  EXPECT_TRUE(listener.process->wait_for_err(inbound, kWait)) << listener.process->err_text();

  stop(dialer);
  stop(listener);
}

TEST_F(LinkedPairTest, AWrongPasswordIsRefusedBeforeAnythingIsReserved) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("another-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));

  // Refused after the proof: the dialer is challenged afresh on its next dial, and no link is
  // registered.
  auto& heard = *listener.process;
  ASSERT_TRUE(heard.wait_for_err_count("KORVANE_SERVER_LINK_DIALECT direction=inbound host=127.0.0.1", 2, kWait))
      << heard.err_text();
  stop(dialer);
  stop(listener);
  EXPECT_EQ(occurrences(heard.err_text(), kLinkEndedLine), 0u) << heard.err_text();
}

TEST_F(LinkedPairTest, FiveWrongProofsAreToldAndTheDialerIsThenClosedAtOnceWithOneLine) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("another-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));

  constexpr std::string_view kInvalid = "Server 127.0.0.1 tried to login with invalid password.";
  constexpr std::string_view kNoReply = "Cannot link to 127.0.0.2: the other server closed the link after the login at 127.0.0.2:";
  const std::string throttled = "KORVANE_SERVER_LINK_REJECTED error_id=proof-throttled ip=127.0.0.1\n";
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(notice_heard(listener, kInvalid)) << listener.process->err_text();
  }
  ASSERT_TRUE(listener.process->wait_for_err(throttled, kWait)) << listener.process->err_text();
  // The dialer keeps dialing at its interval and finds each dial closed before any challenge;
  // seven unanswered logins on its side are at least two such dials, as the listener's operator
  // reads only the five refused proofs.
  for (int attempt = 0; attempt < 7; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(notice_heard(dialer, kNoReply)) << dialer.process->err_text();
  }
  stop(dialer);
  stop(listener);
  EXPECT_EQ(notices_left_holding(listener, kInvalid), 0u);
  // No dial got past the password, so the dialer's operator never read that it linked.
  EXPECT_EQ(notices_left_holding(dialer, "Linked to 127.0.0.2."), 0u);
  EXPECT_EQ(occurrences(listener.process->err_text(), throttled), 1u) << listener.process->err_text();
}

TEST_F(LinkedPairTest, AServerWithoutARowIsToldOfOnceAMinuteHoweverOftenItDials) {
  PairServer stranger = pair_server("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", [&](const db::MainDatabase& database) {
    add_link_row(database, dialer.ip, dialer.port(), false, "pair-secret");
  }));
  ASSERT_NO_FATAL_FAILURE(prepare(stranger, "stranger", [&](const db::MainDatabase& database) {
    add_link_row(database, listener.ip, listener.port(), true, "pair-secret");
  }));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(stranger));

  auto& heard = *listener.process;
  ASSERT_TRUE(heard.wait_for_err_count("KORVANE_SERVER_LINK_DIALECT direction=inbound host=127.0.0.3", 3, kWait))
      << heard.err_text();
  stop(stranger);
  stop(listener);
  // The stranger dials from the host's loopback source address.
  EXPECT_EQ(notices_left_holding(listener, "Server 127.0.0.3 (127.0.0.1) tried to link: not in list."), 1u);
}

// A client of the server whose login was acknowledged.
std::unique_ptr<LoopbackFrameConnection> logged_in(PairServer& server, std::string_view nick) {
  auto client = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
  EXPECT_TRUE(client->send(2, client_login_payload(nick)));
  const auto ack = client->next(std::chrono::seconds(10));
  EXPECT_TRUE(ack && ack->type == 3) << server.process->err_text();
  return client;
}

// Logins and logouts on the dialer after the link is up travel to the listener as broadcasts
// from the dialer, which the listener takes on the dialer's route: no line of a discarded
// broadcast or of a failed publication, and the link ends only when the dialer stops.
TEST_F(LinkedPairTest, LoginsAndLogoutsAfterTheInitialExchangeTravelOnTheLink) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  auto early = logged_in(dialer, "early");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  auto asker = logged_in(listener, "asker");
  ASSERT_FALSE(HasFailure());
  // The initial exchange brought the dialer's users: the link is synchronized.
  ASSERT_TRUE(whois_until(*asker, "early", 604, std::chrono::seconds(60))) << listener.process->err_text();

  // Each login is published once the session is in, and each logout once it has ended; the
  // listener is asked for the user in between. A user who closes before his login went out is
  // never published (the dialer writes that as a failed publication), so the test waits for each.
  for (const char* nick : {"alice", "bob", "carol"}) {
    auto client = logged_in(dialer, nick);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(whois_until(*asker, nick, 604, kWait)) << nick << "\n" << dialer.process->err_text();
    client->close();
    ASSERT_TRUE(whois_not_online_until(*asker, nick, kWait)) << nick << "\n" << dialer.process->err_text();
  }
  // The dialer's users are still known on the listener: the link stayed up throughout.
  ASSERT_TRUE(whois_until(*asker, "early", 604, std::chrono::seconds(60))) << listener.process->err_text();
  stop(dialer);
  ASSERT_TRUE(listener.process->wait_for_err(std::string(kLinkEndedLine), kWait)) << listener.process->err_text();
  stop(listener);
  const std::string& heard = listener.process->err_text();
  EXPECT_EQ(occurrences(heard, kLinkEndedLine), 1u) << heard;
  EXPECT_EQ(occurrences(heard, "KORVANE_SERVER_LINK_BROADCAST_DISCARDED"), 0u) << heard;
  const std::string& said = dialer.process->err_text();
  for (const char* line : {"KORVANE_SERVER_LINK_USER_SYNC_DEGRADED", "KORVANE_SERVER_LINK_USER_LIFECYCLE_DEGRADED",
                           "KORVANE_SERVER_LINK_DEGRADED"}) {
    EXPECT_EQ(occurrences(said, line), 0u) << line << "\n" << said;
  }
}

TEST_F(LinkedPairTest, AUserOfTheLinkedServerIsShownWithTheFilesHeShares) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  auto early = logged_in(dialer, "early");
  auto neighbour = logged_in(dialer, "neighbour");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(early->send(100, "\"C:\\music\\first.mp3\" 0123456789abcdef 5000000 128 44100 200"));
  ASSERT_TRUE(early->send(100, "\"C:\\music\\second.mp3\" 0123456789abcdef 6000000 192 44100 240"));
  // The share writer commits on its own time: the dialer shows both files before the link forms.
  ASSERT_EQ(shared_count_shown_within(*neighbour, "early", "2", kWait), "2") << dialer.process->err_text();

  // The initial exchange carries the count to the listener.
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  auto asker = logged_in(listener, "asker");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(shared_count_shown_within(*asker, "early", "2", kWait), "2") << listener.process->err_text();

  // A count that changes after the exchange follows on the link, up and down.
  ASSERT_TRUE(early->send(100, "\"C:\\music\\third.mp3\" 0123456789abcdef 7000000 128 44100 260"));
  EXPECT_EQ(shared_count_shown_within(*asker, "early", "3", kWait), "3") << dialer.process->err_text();
  ASSERT_TRUE(early->send(102, "C:\\music\\first.mp3"));
  EXPECT_EQ(shared_count_shown_within(*asker, "early", "2", kWait), "2") << dialer.process->err_text();
  stop(dialer);
  stop(listener);
}

TEST_F(LinkedPairTest, APeerThatRefusesBuild19IsDialledAgainWithBuild18) {
  ScriptedLinkPeer peer("127.0.0.2");
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", [&](const db::MainDatabase& database) {
    add_link_row(database, "127.0.0.2", peer.port(), true, "pair-secret");
  }));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));

  ASSERT_EQ(peer.next_dial_build(kWait), "19");
  peer.answer(0, "unsupported network build");
  EXPECT_EQ(peer.next_dial_build(std::chrono::seconds(10)), "18");
  EXPECT_TRUE(dialer.process->wait_for_err("KORVANE_SERVER_LINK_BUILD_FALLBACK host=127.0.0.2 port=" +
                                               std::to_string(peer.port()) + " from=19 to=18\n",
                                           kWait))
      << dialer.process->err_text();
  stop(dialer);
}

// Two servers that drew one link id never link while both run: the fixtures restart one of them
// when the listener's operator hears that the dialer presented the listener's own id. A caller
// naming the dialer's host with that id (learnt by a first link of a peer the test plays) is heard
// so before the dialer dials: the dialer is restarted, what the test had on it set up once more,
// and then it links.
TEST_F(LinkedPairTest, ADialerHeardPresentingTheListenersOwnLinkIdIsRestartedAndThenLinks) {
  constexpr std::string_view kProbeHost = "probe.example";
  constexpr std::uint16_t kProbePort = 7004;
  constexpr std::string_view kProbeSecret = "probe-secret";
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", [&](const db::MainDatabase& database) {
    add_link_row(database, listener.ip, listener.port(), false, "pair-secret");
  }));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", [&](const db::MainDatabase& database) {
    add_link_row(database, dialer.ip, dialer.port(), false, "pair-secret");
    add_password_link_row(database, {.host = std::string(kProbeHost), .port = kProbePort,
                                     .password = "link-secret", .remote_password = kProbeSecret});
  }));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  std::int32_t listener_id = 0;
  {
    ScriptedLinkDialer probe(listener.ip, listener.port(), std::string(kProbeHost), kProbePort, 24949);
    ASSERT_TRUE(probe.read_server_state(kProbeSecret, kWait)) << both_stderr();
    listener_id = probe.server_link_id();
  }
  ASSERT_TRUE(listener.process->wait_for_err(std::string(kLinkEndedLine) + std::string(kProbeHost), kWait))
      << both_stderr();
  const server_link_transport::LinkIdentityTexts twin{.software = "Korvane Server 1.1.6",
                                                      .network_build = "19",
                                                      .server_name = dialer.ip,
                                                      .extra = {},
                                                      .link_id = listener_id};
  const auto hello = server_link_transport::encode_link_hello(dialer.ip, dialer.port(), twin, {}, true);
  ASSERT_TRUE(hello);
  LoopbackFrameConnection caller(listener.ip, listener.port());
  ASSERT_TRUE(caller.send(8000, hello->payload.view()));
  EXPECT_TRUE(caller.closed_within(kWait));

  ASSERT_NO_FATAL_FAILURE(start_dialing());
  int set_up_again = 0;
  ASSERT_TRUE(dialer_linked([&] { ++set_up_again; })) << both_stderr();
  EXPECT_EQ(set_up_again, 1);
  // The restarted dialer is the one linked: its operator is known on the listener.
  EXPECT_TRUE(whois_until(*listener.observer, dialer.observer_name, 604, kWait)) << both_stderr();
  stop(dialer);
  stop(listener);
}

}  // namespace linked_pair_end_to_end
}  // namespace korvane::end_to_end

namespace korvane::end_to_end {
namespace linked_pair_end_to_end {

// A channel the listener learns from the dialer's initial state when the link forms again after
// a restart greets its users in the servers' protocol language (English here), as a channel
// learnt while linked does.
TEST_F(LinkedPairTest, AChannelLearntWhenTheLinkFormsAgainGreetsInTheServersLanguage) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  ASSERT_TRUE(dialer_linked()) << both_stderr();
  ASSERT_TRUE(dialer.observer->send(400, "#resync"));
  ASSERT_TRUE(dialer.observer->next_matching([](const LoopbackFrame& f) { return f.type == 405; }, kWait));
  stop(listener);
  listener.observer.reset();
  listener.process.reset();
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_TRUE(dialer_linked()) << both_stderr();

  LoopbackFrameConnection lee(listener.ip, listener.port());
  ASSERT_TRUE(lee.send(2, client_login_payload("lee")));
  ASSERT_TRUE(lee.next_matching([](const LoopbackFrame& f) { return f.type == 3; }, kWait));
  // The dialer's initial state may still be on its way: the channel list is asked until it
  // shows the channel.
  bool listed = false;
  for (const auto deadline = std::chrono::steady_clock::now() + kWait;
       !listed && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_TRUE(lee.send(617, ""));
    while (auto row = lee.next_matching([](const LoopbackFrame& f) { return f.type == 618 || f.type == 617; }, kWait)) {
      if (row->type == 617) break;
      listed = listed || row->payload.starts_with("#resync ");
    }
  }
  ASSERT_TRUE(listed) << both_stderr();
  ASSERT_TRUE(lee.send(400, "#resync"));
  const auto topic = lee.next_matching([](const LoopbackFrame& f) { return f.type == 410; }, kWait);
  ASSERT_TRUE(topic) << both_stderr();
  EXPECT_EQ(topic->payload, "#resync Welcome to the #resync channel.");
  const auto greeting = lee.next_matching([](const LoopbackFrame& f) { return f.type == 824; }, kWait);
  ASSERT_TRUE(greeting) << both_stderr();
  EXPECT_EQ(greeting->payload, "#resync Server \"Welcome to the #resync channel.\"");
}

}  // namespace linked_pair_end_to_end
}  // namespace korvane::end_to_end
