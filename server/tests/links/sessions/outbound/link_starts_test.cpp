#include "links/sessions/outbound/link_starts.hpp"

#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "../recording_notice_sink.hpp"
#include "../scripted_link_peer.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "links/sessions/publication/link_publication.hpp"
#include "links/transport/link_handshake.hpp"
#include "message_types.hpp"
#include "messages/links/link_envelope.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::server_link {
namespace link_starts_tests {

using testing::RecordingNoticeSink;
using testing::ScriptedPeer;

constexpr std::int32_t kOwnId = 77;

class LinkStartsTest : public ::testing::Test {
 protected:
  LinkStartsTest() : database(db::schema::open_main_database(temp.path()).value()) {
    runtime = std::make_shared<LinkRuntime>(LinkRuntimeParts{
        .identity = LinkIdentity("Korvane Server", "19", "", kOwnId, [] { return "hub.example"; }),
        .max_frame_length = 65535,
        .database = database});
    runtime->install_notice_sink(sink);
    context = std::make_shared<const OutboundLinkContext>(OutboundLinkContext{
        .own_name = "hub.example",
        .own_port = 8888,
        .stop = stop.second,
        .handshake_timeout = std::chrono::seconds(5),
        .log = [this](std::string_view line) {
          std::lock_guard lock{mutex};
          lines.emplace_back(line);
          changed.notify_all();
        }});
  }

  void configure(std::uint16_t port) {
    server_link_persistence::CreateLinkedServerRequest create;
    create.hostname = "peer.example";
    create.port = port;
    create.password = protocol::SecretBytes("link-secret");
    create.remote_password = protocol::SecretBytes("remote-secret");
    create.lan_override_ip = "127.0.0.1";
    create.reconnect_seconds = 30;
    ASSERT_TRUE(server_link_persistence::create_linked_server({database, nullptr}, create, true).has_value());
  }

  StartedLink start_link(std::uint16_t port) {
    return rt::block_on(threads, start_outbound_link(runtime, context, "peer.example", port));
  }

  bool wait_for_line(std::string_view part) {
    std::unique_lock lock{mutex};
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
    });
  }

  rt::Runtime threads;
  db::testing::TempDatabase temp;
  db::MainDatabase database;
  std::shared_ptr<RecordingNoticeSink> sink = std::make_shared<RecordingNoticeSink>();
  std::shared_ptr<LinkRuntime> runtime;
  std::pair<rt::watch::Sender<bool>, rt::watch::Receiver<bool>> stop = rt::watch::channel<bool>(false);
  std::shared_ptr<const OutboundLinkContext> context;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
};

TEST_F(LinkStartsTest, AConfiguredServerIsDialledWithItsOwnNameAndLinkPassword) {
  std::optional<std::string> hello_host;
  std::optional<testing::Frame> proof;
  ScriptedPeer peer(1, [&](int fd, std::size_t) {
    (void)ScriptedPeer::read_frame(fd);
    const auto hello = ScriptedPeer::read_frame(fd);
    if (hello) {
      const auto decoded =
          server_link_transport::decode_link_hello({hello->type, protocol::Bytes::copy_of(hello->payload)});
      if (decoded) hello_host = decoded->host;
    }
    ScriptedPeer::write_frame(fd, 8005, "7");
    proof = ScriptedPeer::read_frame(fd);
    ScriptedPeer::write_frame(fd, 0, "closing");
  });
  ASSERT_NO_FATAL_FAILURE(configure(peer.port()));
  const StartedLink started = start_link(peer.port());
  EXPECT_EQ(started.outcome, StartLinkOutcome::Started);
  EXPECT_EQ(started.host, "peer.example");
  ASSERT_TRUE(wait_for_line("KORVANE_SERVER_LINK_REFUSED"));
  EXPECT_EQ(hello_host, "hub.example");
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->payload,
            server_link_transport::compute_link_proof("7", protocol::SecretBytes("link-secret")).expose().view());
}

TEST_F(LinkStartsTest, ABusyNameAndAnUnknownServerAreNotStarted) {
  ASSERT_NO_FATAL_FAILURE(configure(9));
  {
    auto state = runtime->link_state().try_lock();
    (*state)->topology.claimed_peer_names.insert("[peer.example]:9");
    ASSERT_TRUE(reserve_pending_peer(**state, "[peer.example]:9", 1));
  }
  EXPECT_EQ(start_link(9).outcome, StartLinkOutcome::NameBusy);
  EXPECT_EQ(start_link(10).outcome, StartLinkOutcome::NotConfigured);
  auto bare = std::make_shared<LinkRuntime>(LinkRuntimeParts{});
  EXPECT_EQ(rt::block_on(threads, start_outbound_link(bare, context, "peer.example", 9)).outcome,
            StartLinkOutcome::Unavailable);
}

class WithdrawLinkedServerTest : public LinkStartsTest {
 protected:
  LinkOutboundReceiver& link(const std::string& key, const std::string& host, std::int32_t link_id,
                             LinkGeneration generation) {
    auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
    LinkSession session =
        new_link_session(generation, std::move(sender), LinkClock::now() - std::chrono::hours(1));
    session.state = LinkSessionState::Synchronized;
    session.text_mode = 0;
    auto state = runtime->link_state().try_lock();
    (*state)->sessions.insert_or_assign(key, std::move(session));
    (*state)->topology.claimed_peer_names.insert(key);
    (*state)->topology.server_name_by_link_id[link_id] = key;
    (*state)->topology.link_id_by_peer_name[key] = link_id;
    ServerAnnouncement announced;
    announced.host = host;
    announced.alias = "Alias-" + host;
    announced.link_id = link_id;
    (*runtime->directory().try_lock())->direct_servers[key] = DirectServerEntry{announced, generation};
    queues.push_back(std::move(receiver));
    return queues.back();
  }

  std::vector<std::uint16_t> types(LinkOutboundReceiver& queue) {
    std::vector<std::uint16_t> seen;
    while (auto message = queue.try_recv()) seen.push_back(message->frame.type);
    return seen;
  }

  std::deque<LinkOutboundReceiver> queues;
};

TEST_F(WithdrawLinkedServerTest, ADirectServerIsAskedToWithdrawThenRemoved) {
  auto& peer = link("[peer.example]:9", "peer.example", 40, 4);
  auto& other = link("[other.example]:9", "other.example", 50, 5);
  const auto withdrawn =
      rt::block_on(threads, withdraw_linked_server(runtime, "ALIAS-peer.example", "alice", PeerNotice::Withdrawal));
  EXPECT_EQ(withdrawn.outcome, WithdrawOutcome::Withdrawn);
  EXPECT_EQ(withdrawn.name, "peer.example");
  // The request travels in a broadcast envelope.
  EXPECT_EQ(types(peer), std::vector<std::uint16_t>{protocol::kLinkRoutedType});
  auto removal = other.try_recv();
  ASSERT_TRUE(removal);
  auto routed = protocol::decode_link_routed_message(removal->frame, 65535);
  ASSERT_TRUE(routed.ok());
  EXPECT_EQ(routed->inner_type, protocol::kLinkRemoteDisconnectType) << "in a broadcast envelope";
  EXPECT_TRUE(types(other).empty());
  EXPECT_FALSE((*runtime->directory().try_lock())->direct_servers.contains("[peer.example]:9"));
  // A named operator's disconnect is recorded, not told again as a delink notice here.
  ASSERT_EQ(sink->lost.size(), 1u);
  EXPECT_EQ(sink->lost[0].second.kind, LinkCloseKind::OperatorDisconnect);
  EXPECT_EQ(sink->lost[0].second.actor, "alice");
  EXPECT_EQ(runtime->recently_closed().close_kind("peer.example"), std::optional<std::uint8_t>(5));
}

// An operator's kill tells any peer, and its drop a peer of this build only, with the 8027 on its
// own naming the operator, written before the link closes; this server tells the end as the
// operator's, also when the peer's close reached the serving first and withdrew the link there.
TEST_F(WithdrawLinkedServerTest, AKillOrADropTellsThePeerOnItsOwnBeforeTheClose) {
  using Frames = std::vector<std::pair<std::uint16_t, std::string>>;
  struct Case {
    std::string name;
    PeerNotice notice;
    bool own_build;
    bool peer_closes_first;
    Frames told;
  };
  const std::vector<Case> cases{
      {"kill, other build", PeerNotice::Kill, false, false, {{8027, "alice"}}},
      {"drop, this build", PeerNotice::Drop, true, false, {{8027, "alice"}}},
      {"drop, other build", PeerNotice::Drop, false, false, {}},
      {"drop, the peer's close first", PeerNotice::Drop, true, true, {{8027, "alice"}}},
  };
  LinkGeneration generation = 10;
  for (const Case& test : cases) {
    ++generation;
    sink->lost.clear();
    auto& queue = link("[peer.example]:9", "peer.example", 40, generation);
    (*runtime->link_state().try_lock())->sessions.at("[peer.example]:9").reads_ordered_changes = test.own_build;
    auto done = std::async(std::launch::async, [&] {
      return rt::block_on(threads, withdraw_linked_server(runtime, "peer.example", "alice", test.notice));
    });
    // This thread plays the link's writer: each request is answered once it is taken, after the
    // serving's own withdrawal where the peer closed first.
    Frames told;
    const auto take = [&] {
      while (auto message = queue.try_recv()) {
        told.emplace_back(message->frame.type, std::string(message->frame.payload.view()));
        if (!message->reply) continue;
        if (test.peer_closes_first) {
          EXPECT_TRUE(rt::block_on(threads, withdraw_link(*runtime, "[peer.example]:9", generation,
                                                          LinkEndReason{LinkEndKind::Ended, {}})));
        }
        (void)std::move(*message->reply).send(protocol::Bytes::copy_of(std::string_view("\0", 1)));
      }
    };
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) take();
    const WithdrawnServer withdrawn = done.get();
    take();
    EXPECT_EQ(withdrawn.outcome, WithdrawOutcome::Withdrawn) << test.name;
    EXPECT_EQ(told, test.told) << test.name;
    ASSERT_EQ(sink->lost.size(), 1u) << test.name;
    EXPECT_EQ(sink->lost[0].second.kind, LinkCloseKind::OperatorDisconnect) << test.name;
    EXPECT_EQ(sink->lost[0].second.actor, "alice") << test.name;
  }
}

TEST_F(WithdrawLinkedServerTest, EachOtherOutcome) {
  link("[peer.example]:9", "peer.example", 40, 4);
  ServerAnnouncement behind;
  behind.host = "far.example";
  behind.link_id = 41;
  (*runtime->directory().try_lock())->servers_via["[peer.example]:9"] = {behind};
  ASSERT_NO_FATAL_FAILURE(configure(12));
  struct Case {
    std::string name;
    WithdrawOutcome outcome;
    std::string reported;
  };
  const std::vector<Case> cases{
      {"FAR.example", WithdrawOutcome::NotDirect, "far.example"},
      {"peer.example:12", WithdrawOutcome::NotDirect, "peer.example"},
      {"nobody.example", WithdrawOutcome::Unknown, "nobody.example"},
  };
  for (const Case& test : cases) {
    const auto result = rt::block_on(threads, withdraw_linked_server(runtime, test.name, "", PeerNotice::None));
    EXPECT_EQ(result.outcome, test.outcome) << test.name;
    EXPECT_EQ(result.name, test.reported) << test.name;
  }
  // The session changed under the entry: nothing is removed.
  {
    auto state = runtime->link_state().try_lock();
    (*state)->sessions.at("[peer.example]:9").generation = 6;
  }
  EXPECT_EQ(rt::block_on(threads, withdraw_linked_server(runtime, "peer.example", "", PeerNotice::None)).outcome,
            WithdrawOutcome::Changed);
  EXPECT_TRUE((*runtime->directory().try_lock())->direct_servers.contains("[peer.example]:9"));
}

}  // namespace link_starts_tests
}  // namespace korvane::server_link
