// Two linked servers played by the test complete their state exchange with the real binary; one
// of them then stops reading, its connection left open with a tiny receive buffer. Clients log in
// and out in bursts, and every login and logout is published to both links; then the other peer
// floods the network with broadcasts, which the server passes on to the stalled one. What the
// server holds for the stalled peer grows until that link is cut off with its backpressure line,
// while the server's resident memory stays within the queue's cap, its clients and the other
// link are served throughout, and the stalled peer links again afterwards. The same holds for a
// real server this one dials that stops reading: its link is cut off, and dialled again once it
// reads.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "binary/linked_server_process.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "linked/linked_server_rows.hpp"
#include "links/runtime/link_state.hpp"
#include "clients/login_burst.hpp"
#include "clients/loopback_server_test.hpp"
#include "binary/scoped_environment.hpp"
#include "linked/scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace link_backpressure_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::string_view kStalledHost = "stalled.example";
constexpr std::uint16_t kStalledPort = 7000;
constexpr std::int32_t kStalledLinkId = 24242;
constexpr std::string_view kFloodHost = "flood.example";
constexpr std::uint16_t kFloodPort = 7001;
constexpr std::int32_t kFloodLinkId = 25252;
constexpr std::string_view kRemoteSecret = "remote-secret";
constexpr std::string_view kBackpressure = "KORVANE_SERVER_LINK_DEGRADED error_id=egress-backpressure host=";
constexpr auto kWait = 30s;

// The logins that flow while the peer is stalled, in bursts whose connections are all open at
// once and stay open until the other link has heard of every one, then are closed together. Two
// sets of names take turns, so that a burst never waits for the names of the one just closed. A
// login and its logout publish about 140 bytes to each link, so logins alone would need nearly
// half a million to reach the cap: their count only shows that nobody waits for the stalled
// peer, and is kept to what a sanitized server logs in and publishes within seconds (about 150
// a second; a release build takes thousands). The flood fills the cap with broadcasts of nearly
// the largest frame a link carries.
constexpr std::size_t kLogins = 3000;
constexpr std::size_t kBurst = 1000;

constexpr std::size_t kFloodPayload = 60000;
constexpr std::uint64_t kCap = server_link::kLinkQueuedBytesCap;
// A flood of four caps without the cut-off is a fault; after the cut-off three more caps' worth
// flow, which the server must no longer hold for the gone peer.
constexpr std::uint64_t kFloodBeforeCutOff = 4 * kCap;
constexpr std::uint64_t kFloodAfterCutOff = 3 * kCap;
// What the server may grow by over the flood: the cap itself, plus half as much again for the
// allocator's own slack and the frames being read (a sanitized server grew by 100 to 110 MiB
// here, a release build by about 60). A queue that kept the frames past the cap grows by four
// caps, a cut-off session still fed by four too.
constexpr std::uint64_t kFloodRiseLimitKib = 5 * kCap / 2 / 1024;
// A sanitized server keeps freed blocks in a quarantine (256 MiB by default) before it reuses
// them, which would hide what the queue holds among the frames already written; this server's
// is kept small so that its resident memory follows what it holds. A release build ignores it.
std::string small_quarantine() {
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given ? given : "";
  if (!options.empty()) options += ':';
  return options + "quarantine_size_mb=16";
}

class LinkBackpressureTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    // The burst's sockets and the server's for them.
    ASSERT_GT(raise_descriptor_limit(), 2 * kBurst + 100);
    const ScopedEnvironment quarantine("ASAN_OPTIONS", small_quarantine());
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_login_bursts(settings);
          settings.server_fqdn = "127.0.0.1";
        },
        [](const db::MainDatabase& database) {
          for (const auto& [host, port] : {std::pair{kStalledHost, kStalledPort}, std::pair{kFloodHost, kFloodPort}}) {
            add_password_link_row(database, {.host = std::string(host), .port = port, .password = "link-secret",
                                             .remote_password = kRemoteSecret});
          }
        }));
  }

  void TearDown() override { stop_watching(); }

  // Reads the server's standard error on a thread of its own while the logins and the flood run
  // (a full pipe would hold the server's writes), until the stalled peer's backpressure line.
  void start_watching() {
    watching = true;
    watcher = std::thread([this] {
      const std::string line = std::string(kBackpressure) + std::string(kStalledHost);
      while (watching && !cut_off) {
        if (server->wait_for_err(line, 100ms)) cut_off = true;
      }
    });
  }
  void stop_watching() {
    watching = false;
    if (watcher.joinable()) watcher.join();
  }
  // For a failure's message: the server's standard error once the watcher no longer reads it.
  std::string err_text_unwatched() {
    stop_watching();
    return server->err_text();
  }

  // What a reading peer has been sent so far, taken without waiting for more: its payload bytes.
  static std::uint64_t drain(ScriptedLinkDialer& peer) {
    std::uint64_t bytes = 0;
    while (const auto frame = peer.connection().next(5ms)) bytes += frame->payload.size();
    return bytes;
  }

  // Reads what a reading peer is sent until it has heard the user records of `count` names
  // beginning with `prefix`, within the bound; the records heard. `bytes` counts what was read.
  static std::size_t hear_records(ScriptedLinkDialer& peer, std::string_view prefix, std::size_t count,
                                  std::uint64_t& bytes) {
    std::size_t heard = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (heard < count) {
      const auto frame = peer.connection().next(deadline - std::chrono::steady_clock::now());
      if (!frame) break;
      bytes += frame->payload.size();
      const auto inner = ScriptedLinkDialer::unwrap(*frame);
      if (inner && inner->first == 8013 && inner->second.starts_with(prefix)) ++heard;
    }
    return heard;
  }

  std::uint64_t resident() const { return resident_kib(server->pid()); }

  std::atomic<bool> watching{false};
  std::atomic<bool> cut_off{false};
  std::thread watcher;
};

TEST_F(LinkBackpressureTest, APeerThatStopsReadingIsCutOffAtTheCapWhileMemoryStaysLevelAndLinksAgain) {
  auto stalled = std::make_unique<ScriptedLinkDialer>("127.0.0.1", port, std::string(kStalledHost), kStalledPort,
                                                      kStalledLinkId);
  ASSERT_TRUE(stalled->link(kRemoteSecret, kWait)) << server->err_text();
  stalled->connection().set_receive_buffer(1024);
  ScriptedLinkDialer flood("127.0.0.1", port, std::string(kFloodHost), kFloodPort, kFloodLinkId);
  ASSERT_TRUE(flood.link(kRemoteSecret, kWait)) << server->err_text();
  // A send the server never takes fails instead of holding the test.
  flood.connection().limit_send_wait(10s);

  start_watching();
  const auto started = std::chrono::steady_clock::now();
  std::size_t logins = 0;
  std::uint64_t published = 0;  // what the reading peer was sent of the logins
  std::uint64_t after_first_burst = 0;
  for (std::size_t burst = 0; logins < kLogins && !cut_off; ++burst) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "w%zux", burst % 2);
    const auto fds = log_in_burst(port, kBurst, prefix, 60s);
    // Nobody waits for the stalled peer: every login is answered, and published to the other link
    // while its session lasts.
    ASSERT_EQ(fds.size(), kBurst) << "burst " << burst;
    const std::size_t heard = hear_records(flood, prefix, kBurst, published);
    for (const int fd : fds) ::close(fd);
    ASSERT_EQ(heard, kBurst) << "burst " << burst << "\n" << err_text_unwatched();
    logins += fds.size();
    if (after_first_burst == 0) after_first_burst = resident();
  }
  const auto logins_took = std::chrono::steady_clock::now() - started;
  const std::uint64_t before_flood = resident();

  const std::string payload(kFloodPayload, 'f');
  std::uint64_t flooded = 0;
  std::uint64_t highest = before_flood;
  std::optional<std::uint64_t> flooded_at_cut_off;
  const auto flood_started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration flood_took{};
  for (std::size_t sent = 0;; ++sent) {
    if (cut_off && !flooded_at_cut_off) {
      flood_took = std::chrono::steady_clock::now() - flood_started;
      flooded_at_cut_off = flooded;
    }
    const bool done = flooded_at_cut_off ? flooded - *flooded_at_cut_off >= kFloodAfterCutOff
                                         : flooded >= kFloodBeforeCutOff;
    if (done) break;
    ASSERT_TRUE(flood.send_broadcast(kFloodLinkId, 9999, payload)) << "after " << flooded << " bytes";
    flooded += payload.size();
    if (sent % 64 == 0) {
      drain(flood);
      highest = std::max(highest, resident());
    }
  }
  highest = std::max(highest, resident());
  stop_watching();
  // The figures, for the record of what a run cost.
  std::fprintf(stderr,
               "%zu logins in %.1f s (%llu bytes published to the reading link); resident memory after the "
               "first burst %llu KiB, before the flood %llu KiB, highest %llu KiB; cut off after %llu flood "
               "bytes in %.1f s\n",
               logins, std::chrono::duration<double>(logins_took).count(), static_cast<unsigned long long>(published),
               static_cast<unsigned long long>(after_first_burst), static_cast<unsigned long long>(before_flood),
               static_cast<unsigned long long>(highest),
               static_cast<unsigned long long>(flooded_at_cut_off.value_or(0)),
               std::chrono::duration<double>(flood_took).count());
  ASSERT_TRUE(cut_off) << "no backpressure line after " << flooded << " bytes: " << server->err_text();
  EXPECT_LE(highest, before_flood + kFloodRiseLimitKib);
  // The link ends, and only the stalled peer's: reading again, that peer takes what its
  // connection still held, then its end.
  stalled->connection().set_receive_buffer(4 << 20);
  EXPECT_TRUE(stalled->connection().closed_within(kWait));
  EXPECT_TRUE(server->wait_for_err("KORVANE_SERVER_LINK_ENDED host=" + std::string(kStalledHost), kWait))
      << server->err_text();
  EXPECT_EQ(server->err_text().find(std::string(kBackpressure) + std::string(kFloodHost)), std::string::npos);
  EXPECT_EQ(server->err_text().find("KORVANE_SERVER_LINK_ENDED host=" + std::string(kFloodHost)), std::string::npos);
  stalled.reset();

  // The peer links again, and both links hear of the next login.
  ScriptedLinkDialer again("127.0.0.1", port, std::string(kStalledHost), kStalledPort, kStalledLinkId);
  ASSERT_TRUE(again.link(kRemoteSecret, kWait)) << server->err_text();
  auto probe = log_in("probe");
  ASSERT_FALSE(HasFailure());
  for (ScriptedLinkDialer* peer : {&again, &flood}) {
    const auto heard = peer->connection().next_matching(
        [](const LoopbackFrame& frame) {
          const auto inner = ScriptedLinkDialer::unwrap(frame);
          return inner && inner->first == 8013 && inner->second.starts_with("probe ");
        },
        kWait);
    EXPECT_TRUE(heard) << server->err_text();
  }
  stop();
}

// A real server that stops reading: A dials B, B is stopped (SIGSTOP) and so reads nothing, and a
// scripted peer of A floods the network until A cuts the link to B off at the cap. Once B runs
// again, A's relink loop dials it again and the new link takes A's state, a user who logged in
// on A meanwhile among it.
class DialledLinkBackpressureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(a, scratch / "a", "a", [&](const db::MainDatabase& database) {
      add_password_link_row(database, {.host = b.ip, .port = b.port(), .password = kRemoteSecret,
                                       .remote_password = kRemoteSecret, .auto_reconnect = true,
                                       .reconnect_seconds = 1});
      add_password_link_row(database, {.host = std::string(kFloodHost), .port = kFloodPort, .password = "unused",
                                       .remote_password = kRemoteSecret});
      // B takes A's registered accounts with each link: its observer stays an operator, hearing
      // the link notices, only while A registers it too.
      store_account(database, "watcherb", "watch-pass", 4);
    }, "watchera"));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(b, scratch / "b", "b", [&](const db::MainDatabase& database) {
      add_password_link_row(database, {.host = a.ip, .port = a.port(), .password = kRemoteSecret,
                                       .remote_password = kRemoteSecret});
    }, "watcherb"));
  }

  void TearDown() override {
    if (b.process) ::kill(b.process->pid(), SIGCONT);
  }

  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
};

TEST_F(DialledLinkBackpressureTest, AStoppedServerIsCutOffAndDialledAgainOnceItRuns) {
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
  ScriptedLinkDialer flood(a.ip, a.port(), std::string(kFloodHost), kFloodPort, kFloodLinkId);
  ASSERT_TRUE(flood.link(kRemoteSecret, kWait)) << a.process->err_text();
  flood.connection().limit_send_wait(10s);
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, b, kWait, [&] { return b.process->err_text(); }));

  ASSERT_EQ(::kill(b.process->pid(), SIGSTOP), 0);
  const std::string cut_off_line = std::string(kBackpressure) + b.ip;
  const std::string payload(kFloodPayload, 'f');
  bool cut_off = false;
  std::size_t sent = 0;
  for (std::uint64_t flooded = 0; !cut_off && flooded < kFloodBeforeCutOff; flooded += payload.size()) {
    ASSERT_TRUE(flood.send_broadcast(kFloodLinkId, 9999, payload)) << "after " << flooded << " bytes";
    // A's standard error read meanwhile, so that its writes are never held.
    if (++sent % 16 == 0) cut_off = a.process->wait_for_err(cut_off_line, 5ms);
  }
  ASSERT_TRUE(cut_off || a.process->wait_for_err(cut_off_line, kWait)) << a.process->err_text();
  auto alice = std::make_unique<LoopbackFrameConnection>(a.ip, a.port());
  ASSERT_TRUE(alice->send(2, client_login_payload("alice")));
  const auto ack = alice->next(kWait);
  ASSERT_TRUE(ack && ack->type == 3) << a.process->err_text();

  ASSERT_EQ(::kill(b.process->pid(), SIGCONT), 0);
  // A dials B again, and the new link carries A's state.
  EXPECT_TRUE(linked_notice_heard(b, "Server 127.0.0.1 linked.", kWait))
      << a.process->err_text() << b.process->err_text();
  EXPECT_TRUE(whois_until(*b.observer, "alice", 604, kWait)) << b.process->err_text();
  for (LinkedServer* server : {&b, &a}) stop_linked_server(*server);
}

}  // namespace link_backpressure_end_to_end
}  // namespace korvane::end_to_end
