// Over the real binary, between two logged-in clients: an uploader's queue-limit message reaches
// the downloader as 620, and a direct browse request and its accept reach the other side.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "loopback_client.hpp"
#include "loopback_data_root.hpp"
#include "scratch_dir.hpp"
#include "server_process.hpp"

namespace korvane::end_to_end {
namespace browse_queue_end_to_end {

using namespace test_helpers;

using namespace std::chrono_literals;

constexpr std::string_view kRelayReadyBanner = "Korvane Server 1.1.6 (ORVELDA)\n";
constexpr std::uint16_t kRelayLoginType = 2;
constexpr std::uint16_t kRelayLoginAckType = 3;
constexpr std::uint16_t kRelayQueueLimitType = 619;
constexpr std::uint16_t kRelayQueueLimitNoticeType = 620;
constexpr std::uint16_t kRelayBrowseRequestType = 640;
constexpr std::uint16_t kRelayBrowseAcceptType = 641;

std::string relay_login_payload(std::string_view nick, std::uint16_t data_port) {
  return std::string(nick) + " any-password " + std::to_string(data_port) + " \"e2e-client 1.0\" 3";
}

class BrowseQueueEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    port = free_loopback_port();
    ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(
        scratch / "root", port,
        [](open_nap_settings::OpenNapSettings& settings) {
          settings.allow_unregistered = true;
          settings.unregistered_level = 1;
          settings.reconnect_cooldown_enabled = false;
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        },
        [](const db::MainDatabase&) {}));
    server.emplace(std::vector<std::string>{"serve", "--data-root", scratch / "root", "--admin-bind", "127.0.0.1:0"});
    ASSERT_TRUE(server->wait_for_err(std::string(kRelayReadyBanner))) << server->err_text();
  }

  // A client logged in with the nick and data port.
  void log_in(LoopbackFrameConnection& client, std::string_view nick, std::uint16_t data_port) {
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(kRelayLoginType, relay_login_payload(nick, data_port)));
    const auto ack = client.next(10s);
    ASSERT_TRUE(ack) << server->err_text();
    ASSERT_EQ(ack->type, kRelayLoginAckType);
  }

  static std::optional<LoopbackFrame> next_of_type(LoopbackFrameConnection& client, std::uint16_t type) {
    return client.next_matching([type](const LoopbackFrame& frame) { return frame.type == type; }, 10s);
  }

  ScratchDir scratch;
  std::uint16_t port = 0;
  std::optional<ServerProcess> server;
};

TEST_F(BrowseQueueEndToEnd, QueueLimitReachesTheDownloader) {
  LoopbackFrameConnection downloader(port);
  ASSERT_NO_FATAL_FAILURE(log_in(downloader, "dana", 6699));
  LoopbackFrameConnection uploader(port);
  ASSERT_NO_FATAL_FAILURE(log_in(uploader, "uwe", 6699));

  ASSERT_TRUE(uploader.send(kRelayQueueLimitType, "dana \"music\\song one.mp3\" 3"));
  const auto notice = next_of_type(downloader, kRelayQueueLimitNoticeType);
  ASSERT_TRUE(notice) << server->err_text();
  // uwe shares no such file: the size shows as 0.
  EXPECT_EQ(notice->payload, "uwe \"music\\song one.mp3\" 0 3");
}

TEST_F(BrowseQueueEndToEnd, DirectBrowseRequestAndAccept) {
  LoopbackFrameConnection requester(port);
  ASSERT_NO_FATAL_FAILURE(log_in(requester, "rhea", 6699));
  LoopbackFrameConnection target(port);
  ASSERT_NO_FATAL_FAILURE(log_in(target, "tom", 0));

  ASSERT_TRUE(requester.send(kRelayBrowseRequestType, "tom"));
  const auto request = next_of_type(target, kRelayBrowseRequestType);
  ASSERT_TRUE(request) << server->err_text();
  // tom's data port is 0: the request carries rhea's address number and data port.
  EXPECT_TRUE(request->payload.starts_with("rhea ")) << request->payload;
  EXPECT_TRUE(request->payload.ends_with(" 6699")) << request->payload;

  ASSERT_TRUE(target.send(kRelayBrowseAcceptType, "rhea"));
  const auto accept = next_of_type(requester, kRelayBrowseAcceptType);
  ASSERT_TRUE(accept) << server->err_text();
  EXPECT_TRUE(accept->payload.starts_with("tom ")) << accept->payload;
  EXPECT_TRUE(accept->payload.ends_with(" 0")) << accept->payload;
}

}  // namespace browse_queue_end_to_end
}  // namespace korvane::end_to_end
