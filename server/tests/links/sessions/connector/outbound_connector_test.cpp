#include "links/sessions/connector/outbound_connector.hpp"

#include <atomic>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "../recording_notice_sink.hpp"
#include "../scripted_link_peer.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/runtime/link_transitions.hpp"
#include "links/transport/link_handshake.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link {
namespace outbound_connector_tests {

using testing::Frame;
using testing::RecordingNoticeSink;
using testing::ScriptedPeer;
using Kind = LinkTopologyEventKind;
namespace transport = server_link_transport;

constexpr std::int32_t kOwnId = 77;

// The announce and the hello of a dial; the hello's build.
std::optional<std::string> read_dial(int fd) {
  const auto announce = ScriptedPeer::read_frame(fd);
  EXPECT_TRUE(announce && announce->type == 920 && announce->payload == "00");
  const auto hello = ScriptedPeer::read_frame(fd);
  if (!hello || hello->type != 8000) return std::nullopt;
  const auto decoded = transport::decode_link_hello({hello->type, protocol::Bytes::copy_of(hello->payload)});
  if (!decoded) return std::nullopt;
  return decoded->network_build;
}

std::string reply_payload(std::int32_t link_id, std::string server_name = "peer.example") {
  const transport::LinkIdentityTexts identity{"Korvane Server 1.1.6", "19", std::move(server_name), "", link_id};
  return std::string(transport::encode_link_hello_reply(identity, true)->payload.view());
}

class OutboundConnectorTest : public ::testing::Test {
 protected:
  void make_runtime(std::string build, LinkByteCounters counters = {}) {
    runtime = std::make_shared<LinkRuntime>(LinkRuntimeParts{
        .identity = LinkIdentity("Korvane Server", std::move(build), "", kOwnId, [] { return "hub.example"; }),
        .max_frame_length = 65535,
        .byte_counters = std::move(counters)});
    runtime->install_notice_sink(sink);
  }

  OutboundLinkResult attempt(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const std::string link_name = "[peer.example]:" + std::to_string(port);
    const LinkGeneration generation = runtime->next_generation();
    {
      auto state = runtime->link_state().try_lock();
      (*state)->topology.claimed_peer_names.insert(link_name);
      EXPECT_TRUE(reserve_pending_peer(**state, link_name, generation));
    }
    OutboundConnectorInputs attempt{.runtime = runtime,
                                .password = protocol::SecretBytes("link-secret"),
                                .handshake_timeout = timeout,
                                .address = "127.0.0.1",
                                .port = port,
                                .host = "Peer.Example",
                                .link_name = link_name,
                                .generation = generation,
                                .own_name = "hub.example",
                                .own_port = 8888,
                                .stop = stop_receiver,
                                .log = [this](std::string_view line) { lines.emplace_back(line); }};
    return rt::block_on(threads, connect_outbound_link(std::move(attempt)));
  }

  std::vector<Kind> kinds() const {
    std::vector<Kind> seen;
    for (const auto& event : sink->events) seen.push_back(event.kind);
    return seen;
  }
  bool logged(std::string_view part) const {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }

  rt::Runtime threads;
  std::shared_ptr<RecordingNoticeSink> sink = std::make_shared<RecordingNoticeSink>();
  std::shared_ptr<LinkRuntime> runtime;
  std::pair<rt::watch::Sender<bool>, rt::watch::Receiver<bool>> stop_channel = rt::watch::channel<bool>(false);
  rt::watch::Receiver<bool> stop_receiver = stop_channel.second;
  std::vector<std::string> lines;
};

TEST_F(OutboundConnectorTest, ARefusalOfBuild19BeforeAnyChallengeDialsOnceMoreWithBuild18) {
  make_runtime("19");
  std::vector<std::string> builds;
  ScriptedPeer peer(2, [&](int fd, std::size_t connection) {
    builds.push_back(read_dial(fd).value_or("none"));
    if (connection == 0) {
      ScriptedPeer::write_frame(fd, 0, "unsupported build");
      return;
    }
    ScriptedPeer::write_frame(fd, 8001, reply_payload(500));
    (void)ScriptedPeer::read_frame(fd);  // until the link ends
  });
  EXPECT_EQ(attempt(peer.port()), OutboundLinkResult::Backoff);
  EXPECT_EQ(builds, (std::vector<std::string>{"19", "18"}));
  EXPECT_TRUE(logged("KORVANE_SERVER_LINK_REFUSED host=peer.example port=" + std::to_string(peer.port()) +
                     " network_build=19 reason=unsupported build"));
  EXPECT_TRUE(logged("KORVANE_SERVER_LINK_BUILD_FALLBACK host=peer.example port=" + std::to_string(peer.port()) +
                     " from=19 to=18"));
  EXPECT_TRUE(logged("KORVANE_SERVER_LINK_DIALECT direction=outbound"));
  EXPECT_TRUE(logged("KORVANE_SERVER_LINK_ENDED host="));
  // The refusal of the first build is told by no notice; the peer sent no initial state, so
  // the link never came up and no "linked" notice follows the logging-in one.
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::linkLoggingIn}));
  // The session was registered and then undone; nothing is left reserved.
  // The cleanup worker may still hold the lock: wait for it.
  auto state = runtime->link_state().blocking_lock();
  EXPECT_TRUE(state->pending_peers.empty());
  EXPECT_EQ(state->sessions.begin()->second.state, LinkSessionState::Displaced);
}

TEST_F(OutboundConnectorTest, RefusalsThatEndTheAttempt) {
  struct Case {
    const char* name;
    std::string build;
    bool challenge_first;
  };
  const std::vector<Case> cases{
      {"build 18 configured: no fallback", "18", false},
      {"refused after the proof: no fallback", "19", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    make_runtime(test.build);
    lines.clear();
    std::vector<std::string> builds;
    std::optional<Frame> proof;
    ScriptedPeer peer(1, [&](int fd, std::size_t) {
      builds.push_back(read_dial(fd).value_or("none"));
      if (test.challenge_first) {
        ScriptedPeer::write_frame(fd, 8005, "4242");
        proof = ScriptedPeer::read_frame(fd);
      }
      ScriptedPeer::write_frame(fd, 0, "no");
    });
    EXPECT_EQ(attempt(peer.port()), OutboundLinkResult::Backoff);
    EXPECT_EQ(builds, std::vector<std::string>{test.build});
    EXPECT_FALSE(logged("KORVANE_SERVER_LINK_BUILD_FALLBACK"));
    EXPECT_TRUE(logged("reason=no"));
    EXPECT_EQ(sink->events.back().kind, Kind::linkRefused);
    EXPECT_EQ(sink->events.back().reason, "no");
    if (test.challenge_first) {
      ASSERT_TRUE(proof);
      EXPECT_EQ(proof->type, 8006);
      EXPECT_EQ(proof->payload,
                transport::compute_link_proof("4242", protocol::SecretBytes("link-secret")).expose().view());
    }
  }
}

TEST_F(OutboundConnectorTest, APeerThatPresentsOurOwnLinkIdEndsTheAttemptQuietly) {
  make_runtime("19");
  ScriptedPeer peer(1, [&](int fd, std::size_t) {
    (void)read_dial(fd);
    ScriptedPeer::write_frame(fd, 8001, reply_payload(kOwnId));
    (void)ScriptedPeer::read_frame(fd);
  });
  EXPECT_EQ(attempt(peer.port()), OutboundLinkResult::Retry);
  EXPECT_TRUE(logged("KORVANE_SERVER_LINK_DIALECT direction=outbound"));
  EXPECT_FALSE(logged("KORVANE_SERVER_LINK_SYNC_DEGRADED"));
}

// A peer that answers under another name than its row's (another case of the same name is the
// same name) is refused before anything is registered, with the name it announced; one that
// answers under this server's own name is also told as a clash.
TEST_F(OutboundConnectorTest, APeerAnsweringUnderAnotherNameIsRefusedWithThatName) {
  struct Case {
    const char* announced;
    bool refused;
    bool clash;
  };
  const Case cases[] = {{"peer2.example", true, false}, {"HUB.example", true, true}, {"PEER.EXAMPLE", false, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.announced);
    make_runtime("19");
    lines.clear();
    sink->events.clear();
    ScriptedPeer peer(1, [&](int fd, std::size_t) {
      (void)read_dial(fd);
      ScriptedPeer::write_frame(fd, 8001, reply_payload(500, test.announced));
      (void)ScriptedPeer::read_frame(fd);
    });
    EXPECT_EQ(attempt(peer.port()), OutboundLinkResult::Backoff);
    EXPECT_EQ(logged("KORVANE_SERVER_LINK_NAME_CLASH name=hub.example ip=127.0.0.1"), test.clash);
    const std::string refusal = "KORVANE_SERVER_LINK_REJECTED error_id=renamed host=peer.example port=" +
                                std::to_string(peer.port()) + " server_name=" + test.announced;
    EXPECT_EQ(logged(refusal), test.refused);
    if (!test.refused) {
      EXPECT_EQ(kinds().front(), Kind::linkLoggingIn);
      continue;
    }
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::linkRenamed});
    EXPECT_EQ(sink->events.back().host, "Peer.Example");
    EXPECT_EQ(sink->events.back().server_name, test.announced);
    EXPECT_FALSE(logged("KORVANE_SERVER_LINK_ENDED"));
    auto state = runtime->link_state().blocking_lock();
    EXPECT_TRUE(state->sessions.empty());
  }
}

TEST_F(OutboundConnectorTest, TheHandshakeBytesCountIntoTheLinkByteCounters) {
  LinkByteCounters counters{std::make_shared<std::atomic<std::uint64_t>>(0),
                            std::make_shared<std::atomic<std::uint64_t>>(0)};
  make_runtime("19", counters);
  std::size_t peer_read = 0;
  std::size_t peer_wrote = 0;
  ScriptedPeer peer(1, [&](int fd, std::size_t) {
    const auto count_read = [&](const std::optional<Frame>& frame) {
      if (frame) peer_read += 4 + frame->payload.size();
    };
    count_read(ScriptedPeer::read_frame(fd));  // the announce
    count_read(ScriptedPeer::read_frame(fd));  // the hello
    ScriptedPeer::write_frame(fd, 8005, "4242");
    count_read(ScriptedPeer::read_frame(fd));  // the proof
    const std::string reply = reply_payload(500);
    ScriptedPeer::write_frame(fd, 8001, reply);
    peer_wrote = 4 + 4 + 4 + reply.size();
    (void)ScriptedPeer::read_frame(fd);  // until the link ends
  });
  EXPECT_EQ(attempt(peer.port()), OutboundLinkResult::Backoff);
  EXPECT_GT(peer_read, 0u);
  EXPECT_EQ(counters.sent->load(), peer_read);
  EXPECT_EQ(counters.received->load(), peer_wrote);
}

TEST_F(OutboundConnectorTest, AnUnansweredLoginIsToldByTheStageThePeerLeftItAtWithTheAddressCalled) {
  // The peer sends no refusal: silence until the time runs out, a close right after the hello,
  // and a close after this server's proof are all the wire tells, and each is told apart.
  struct Case {
    const char* name;
    std::function<void(int)> peer;
    LinkLoginEnd told;
  };
  const std::vector<Case> cases{
      {"silent", [](int fd) { (void)ScriptedPeer::read_frame(fd); }, LinkLoginEnd::NoReply},
      {"closed after the hello", [](int) {}, LinkLoginEnd::ClosedAfterLogin},
      {"closed after the proof",
       [](int fd) {
         ScriptedPeer::write_frame(fd, 8005, "4242");
         (void)ScriptedPeer::read_frame(fd);
       },
       LinkLoginEnd::ClosedAfterProof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_runtime("19");
    sink->events.clear();
    ScriptedPeer peer(1, [&](int fd, std::size_t) {
      (void)read_dial(fd);
      c.peer(fd);
    });
    EXPECT_EQ(attempt(peer.port(), std::chrono::milliseconds(c.told == LinkLoginEnd::NoReply ? 300 : 5000)),
              OutboundLinkResult::Backoff);
    ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::linkNoReply}));
    EXPECT_EQ(sink->events.front().login_end, c.told);
    EXPECT_EQ(sink->events.front().called, "127.0.0.1:" + std::to_string(peer.port()));
  }
}

TEST_F(OutboundConnectorTest, AConnectionThatCannotBeMadeIsAConnectFailure) {
  make_runtime("19");
  std::uint16_t closed_port = 0;
  {
    ScriptedPeer gone(0, [](int, std::size_t) {});
    closed_port = gone.port();
  }
  EXPECT_EQ(attempt(closed_port), OutboundLinkResult::Backoff);
  ASSERT_EQ(kinds(), std::vector<Kind>{Kind::linkConnectFailed});
  EXPECT_FALSE(sink->events[0].reason.empty());
  EXPECT_EQ(sink->events[0].error_word, "connection_refused");
  EXPECT_EQ(sink->events[0].called, "127.0.0.1:" + std::to_string(closed_port));
}

// A dial that ends before its session is registered frees its name at once, even while another
// link holds the set-up lock for its initial state: the next dial of the name is not skipped
// until that link is done.
TEST_F(OutboundConnectorTest, ADialThatEndsBeforeItsSessionFreesTheNameWhileAnotherLinkSetsUp) {
  struct Case {
    const char* name;
    std::function<void(int)> peer;  // none: nothing listens
  };
  const std::vector<Case> cases{
      {"nothing listens", {}},
      {"refused", [](int fd) { ScriptedPeer::write_frame(fd, 0, "no"); }},
      {"closed after the hello", [](int) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_runtime("18");
    std::optional<ScriptedPeer> peer;
    std::uint16_t port = 0;
    if (c.peer) {
      peer.emplace(1, [&](int fd, std::size_t) {
        (void)read_dial(fd);
        c.peer(fd);
      });
      port = peer->port();
    } else {
      ScriptedPeer gone(0, [](int, std::size_t) {});
      port = gone.port();
    }
    auto setup = runtime->setup_lock().try_lock();
    ASSERT_TRUE(setup);
    EXPECT_EQ(attempt(port), OutboundLinkResult::Backoff);
    auto state = runtime->link_state().blocking_lock();
    EXPECT_TRUE(state->pending_peers.empty());
    EXPECT_TRUE(peer_name_is_claimable(*state, "[peer.example]:" + std::to_string(port)));
  }
}

}  // namespace outbound_connector_tests
}  // namespace korvane::server_link
