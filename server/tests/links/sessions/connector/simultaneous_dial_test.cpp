// Two servers in one process that dial each other at the same moment: each has reserved its own
// attempt before either hello is admitted. The link dialled by the server with the larger link
// id survives; the other attempt closes without an event on either side. The smaller side checks
// its caller's address, and the test holds that check until the larger side has refused the
// smaller side's dial: with the state exchange still to come, a link ends right after its
// handshake, and the refused dial would otherwise find nothing left in its way.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "../recording_notice_sink.hpp"
#include "../scripted_link_peer.hpp"
#include "links/runtime/link_transitions.hpp"
#include "links/sessions/admission/link_admission.hpp"
#include "links/sessions/connector/outbound_connector.hpp"
#include "links/sessions/handshake/link_frame_io.hpp"
#include "network/host_resolution/host_resolution.hpp"
#include "rt/tasks/time.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link {
namespace simultaneous_dial_tests {

using open_nap_session::SessionExitReason;
using testing::RecordingNoticeSink;
using testing::ScriptedPeer;
using Kind = LinkTopologyEventKind;
namespace asio = boost::asio;

constexpr std::string_view kSecret = "pair-secret";

// Lets both sides go on once both hellos have arrived.
struct Barrier {
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;
  void arrive_and_wait() {
    std::unique_lock lock(mutex);
    ++count;
    arrived.notify_all();
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return count == 2; });
  }
};

// Answers 127.0.0.1 once the test lets it.
struct HeldResolver final : host_resolution::HostResolver {
  std::atomic<bool> released{false};
  rt::Awaitable<std::optional<host_resolution::AddressList>> resolve(std::string) override {
    while (!released.load()) co_await rt::sleep(std::chrono::milliseconds(1));
    co_return host_resolution::AddressList{*bans::parse_ip_address("127.0.0.1")};
  }
};

struct Side {
  Side(rt::Runtime& threads, std::string name, std::int32_t link_id)
      : name(std::move(name)), link_id(link_id), acceptor(threads.context(), {asio::ip::make_address("127.0.0.1"), 0}) {}

  std::string name;
  std::int32_t link_id;
  asio::ip::tcp::acceptor acceptor;
  std::shared_ptr<RecordingNoticeSink> sink = std::make_shared<RecordingNoticeSink>();
  std::shared_ptr<LinkRuntime> runtime;
  std::shared_ptr<open_nap_session::InboundLinkService> admission;
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  LinkGeneration dial_generation = 0;
  std::optional<OutboundLinkResult> dialled;
  std::optional<SessionExitReason> admitted;

  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
  std::string link_name() const { return "[" + name + "]:" + std::to_string(port()); }
  server_link_transport::LinkLogSink log() {
    return [this](std::string_view line) {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(line);
    };
  }
  std::size_t logged(std::string_view part) {
    std::lock_guard lock(lines_mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [&](const std::string& line) { return line.find(part) != std::string::npos; }));
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> seen;
    for (const auto& event : sink->events) seen.push_back(event.kind);
    return seen;
  }

  // The runtime that knows `peer` as its one linked server, and this side's reservation of its
  // own dial to it, made as the starter makes it before the attempt.
  void configure(const Side& peer, server_link_persistence::LinkAuthMode mode,
                 std::shared_ptr<host_resolution::HostResolver> resolver = nullptr) {
    server_link_persistence::LinkTarget target;
    target.hostname = peer.name;
    target.port = peer.port();
    target.endpoint = peer.link_name();
    target.auth_mode = mode;
    auto credentials = std::make_shared<server_link_persistence::LinkCredentialTable>();
    credentials->remote_passwords.emplace(server_link_persistence::LinkKey{peer.name, peer.port()},
                                          protocol::SecretBytes(kSecret));
    LinkTopology topology;
    topology.claimed_peer_names.insert(peer.link_name());
    const std::string own = name;
    runtime = std::make_shared<LinkRuntime>(LinkRuntimeParts{
        .identity = LinkIdentity("Korvane Server", "19", "", static_cast<std::uint16_t>(link_id),
                                 [own] { return own; }),
        .max_frame_length = 65535,
        .topology = std::move(topology),
        .configured_links = {target},
        .credentials = credentials});
    runtime->install_notice_sink(sink);
    admission = new_inbound_link_service({.runtime = runtime, .resolver = std::move(resolver), .log = log()});
    dial_generation = runtime->next_generation();
    auto state = runtime->link_state().try_lock();
    ASSERT_TRUE(state);
    ASSERT_TRUE(reserve_pending_peer(**state, peer.link_name(), dial_generation));
  }
};

TEST(SimultaneousDial, TheLinkDialledByTheLargerLinkIdSurvivesAndTheOtherEndsQuietly) {
  rt::Runtime threads;
  Side small(threads, "small.example", 100);
  Side large(threads, "large.example", 200);
  auto resolver = std::make_shared<HeldResolver>();
  ASSERT_NO_FATAL_FAILURE(small.configure(large, server_link_persistence::LinkAuthMode::Resolve, resolver));
  ASSERT_NO_FATAL_FAILURE(large.configure(small, server_link_persistence::LinkAuthMode::Password));
  auto [stop_sender, stop] = rt::watch::channel<bool>(false);
  Barrier both_hellos;

  // Each side's listener: the link announce and the hello read as the accept path reads them,
  // then, once the other side's hello has arrived too, the admission.
  const auto accept = [&](Side& side) {
    asio::ip::tcp::socket socket = side.acceptor.accept();
    const auto announce = ScriptedPeer::read_frame(socket.native_handle());
    const auto hello = ScriptedPeer::read_frame(socket.native_handle());
    both_hellos.arrive_and_wait();
    ASSERT_TRUE(announce && hello);
    // The larger side answers once the smaller side is admitting its dial.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (&side == &large && !small.runtime->has_larger_caller(large.link_name()) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(announce->type, 920);
    side.admitted = rt::block_on(
        threads, side.admission->admit_server_link(std::move(socket), std::chrono::seconds(5), stop,
                                                   protocol::WireMessage{hello->type,
                                                                         protocol::Bytes::copy_of(hello->payload)},
                                                   true));
  };
  const auto dial = [&](Side& side, const Side& peer) {
    OutboundConnectorInputs attempt{.runtime = side.runtime,
                                    .password = protocol::SecretBytes(kSecret),
                                    .handshake_timeout = std::chrono::seconds(5),
                                    .address = "127.0.0.1",
                                    .port = peer.port(),
                                    .host = peer.name,
                                    .link_name = peer.link_name(),
                                    .generation = side.dial_generation,
                                    .own_name = side.name,
                                    .own_port = side.port(),
                                    .stop = stop,
                                    .log = side.log()};
    side.dialled = rt::block_on(threads, connect_outbound_link(std::move(attempt)));
  };
  {
    std::array<std::jthread, 3> running{std::jthread([&] { accept(small); }), std::jthread([&] { accept(large); }),
                                        std::jthread([&] { dial(large, small); })};
    dial(small, large);
    resolver->released = true;
  }

  // The smaller side admitted the larger side's dial in place of its own attempt; that link got
  // as far as the state exchange on both ends.
  ASSERT_TRUE(small.admitted && large.admitted && small.dialled && large.dialled);
  EXPECT_EQ(small.admitted->kind, SessionExitReason::Kind::Io);
  EXPECT_EQ(large.dialled, OutboundLinkResult::Backoff);
  EXPECT_EQ(small.logged("KORVANE_SERVER_LINK_ENDED host="), 1u);
  EXPECT_EQ(large.logged("KORVANE_SERVER_LINK_ENDED host="), 1u);
  EXPECT_EQ(large.kinds(), (std::vector<Kind>{Kind::linkLoggingIn}));

  // The larger side refused the smaller side's dial, and the smaller side's attempt, whose
  // reservation went to the admitted link, ended: neither tells anyone.
  EXPECT_EQ(large.admitted->kind, SessionExitReason::Kind::Rejected);
  EXPECT_EQ(small.dialled, OutboundLinkResult::Retry);
  EXPECT_TRUE(small.kinds().empty());

  for (Side* side : {&small, &large}) {
    auto state = side->runtime->link_state().blocking_lock();  // the cleanup worker may hold it
    EXPECT_TRUE(state->pending_peers.empty()) << side->name;
  }
}

}  // namespace simultaneous_dial_tests
}  // namespace korvane::server_link
