// Over the real binary: one client asks another for a file. Accepted, the uploader sees 607 and
// its 608 reaches the downloader as 204; refused, the downloader hears 206 and why; a firewalled
// uploader is asked with 500 and sees 501; two firewalled users are told they cannot meet.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "loopback_client.hpp"
#include "loopback_data_root.hpp"
#include "scratch_dir.hpp"
#include "server_process.hpp"

namespace korvane::end_to_end {
namespace transfer_end_to_end {

using namespace test_helpers;

using namespace std::chrono_literals;

constexpr std::string_view kTransferReadyBanner = "Korvane Server 1.1.6 (ORVELDA)\n";
constexpr std::uint16_t kTransferLoginType = 2;
constexpr std::uint16_t kTransferLoginAckType = 3;
// 127.0.0.1 as Napster numbers addresses (the four bytes read little-endian).
constexpr std::string_view kLoopbackNumber = "16777343";
const std::string kNoChecksum(32, '0');

class TransferEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch / "root";
    port = free_loopback_port();
    ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(
        root, port,
        [](open_nap_settings::OpenNapSettings& settings) {
          settings.allow_unregistered = true;
          settings.unregistered_level = 1;
          settings.reconnect_cooldown_enabled = false;
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          // A download request is refused while the requester's initial share list may still be
          // arriving; a short settle time keeps the tests quick.
          settings.force_enter.share_settle_secs = 1;
        },
        [](const db::MainDatabase&) {}));
    server.emplace(std::vector<std::string>{"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
    ASSERT_TRUE(server->wait_for_err(std::string(kTransferReadyBanner))) << server->err_text();
  }

  // A logged-in client; data port 0 for a client behind a firewall.
  std::unique_ptr<LoopbackFrameConnection> login(std::string_view nick, std::uint16_t data_port) {
    auto client = std::make_unique<LoopbackFrameConnection>(port);
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(client->send(kTransferLoginType,
                             std::string(nick) + " any-password " + std::to_string(data_port) + " \"e2e-client 1.0\" 3"));
    const auto ack = client->next(10s);
    EXPECT_TRUE(ack && ack->type == kTransferLoginAckType) << server->err_text();
    return client;
  }

  // Past the settle time of every client logged in so far.
  static void wait_past_settle() { std::this_thread::sleep_for(1300ms); }

  static std::optional<LoopbackFrame> next_of(LoopbackFrameConnection& client, std::uint16_t type) {
    return client.next_matching([type](const LoopbackFrame& frame) { return frame.type == type; }, 10s);
  }

  ScratchDir scratch;
  std::string root;
  std::uint16_t port = 0;
  std::optional<ServerProcess> server;
};

TEST_F(TransferEndToEnd, AcceptedDownloadReachesBothSides) {
  auto alice = login("alice", 6699);
  auto bob = login("bob", 6699);
  wait_past_settle();
  ASSERT_TRUE(alice->send(203, "bob \"songs/a b.mp3\""));
  const auto request = next_of(*bob, 607);
  ASSERT_TRUE(request) << server->err_text();
  EXPECT_EQ(request->payload, "alice \"songs/a b.mp3\" 3");
  ASSERT_TRUE(bob->send(608, "alice \"songs/a b.mp3\""));
  const auto ack = next_of(*alice, 204);
  ASSERT_TRUE(ack) << server->err_text();
  EXPECT_EQ(ack->payload, "bob " + std::string(kLoopbackNumber) + " 6699 \"songs/a b.mp3\" " + kNoChecksum + " 3");
}

TEST_F(TransferEndToEnd, RefusedWhenTheUploaderIsNotOnline) {
  auto alice = login("alice", 6699);
  wait_past_settle();
  ASSERT_TRUE(alice->send(203, "carol \"x.mp3\""));
  const auto error = next_of(*alice, 206);
  ASSERT_TRUE(error) << server->err_text();
  EXPECT_EQ(error->payload, "carol \"x.mp3\"");
  const auto notice = next_of(*alice, 404);
  ASSERT_TRUE(notice) << server->err_text();
  EXPECT_EQ(notice->payload, "user carol is not online");
}

TEST_F(TransferEndToEnd, FirewalledUploaderAndTwoFirewalledUsers) {
  auto alice = login("alice", 6699);
  auto bob = login("bob", 0);
  wait_past_settle();
  ASSERT_TRUE(alice->send(500, "bob \"f.mp3\""));
  const auto push = next_of(*bob, 501);
  ASSERT_TRUE(push) << server->err_text();
  EXPECT_EQ(push->payload, "alice " + std::string(kLoopbackNumber) + " 6699 \"f.mp3\" " + kNoChecksum + " 3");

  auto carol = login("carol", 0);
  wait_past_settle();
  ASSERT_TRUE(carol->send(203, "bob \"f.mp3\""));
  const auto echo = next_of(*carol, 609);
  ASSERT_TRUE(echo) << server->err_text();
  EXPECT_EQ(echo->payload, "bob \"f.mp3\"");
  const auto notice = next_of(*carol, 404);
  ASSERT_TRUE(notice) << server->err_text();
  EXPECT_EQ(notice->payload, "Both users are behind a firewall");
}

}  // namespace transfer_end_to_end
}  // namespace korvane::end_to_end
