// Over the real binary: a logged-in client writes a message through MsgServ to a user who is not
// online, and that user receives it as a private message from the writer when it logs in.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "loopback_client.hpp"
#include "loopback_data_root.hpp"
#include "scratch_dir.hpp"
#include "server_process.hpp"

namespace korvane::end_to_end {
namespace offline_message_end_to_end {

using namespace test_helpers;

using namespace std::chrono_literals;

constexpr std::string_view kOfflineReadyBanner = "Korvane Server 1.1.6 (ORVELDA)\n";
constexpr std::uint16_t kOfflineLoginType = 2;
constexpr std::uint16_t kOfflineLoginAckType = 3;
constexpr std::uint16_t kOfflineWriteType = 10502;
constexpr std::uint16_t kOfflinePrivateMessageType = 205;

std::string offline_login_payload(std::string_view nick) {
  return std::string(nick) + " any-password 6699 \"e2e-client 1.0\" 3";
}

TEST(OfflineMessageEndToEnd, AMessageLeftWithMsgServArrivesAtTheNextLogin) {
  ScratchDir scratch;
  const auto root = scratch / "root";
  const std::uint16_t port = free_loopback_port();
  ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(
      root, port,
      [](open_nap_settings::OpenNapSettings& settings) {
        settings.allow_unregistered = true;
        settings.unregistered_level = 1;
        settings.reconnect_cooldown_enabled = false;
        settings.enable_msgserv = true;
        settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
      },
      [](const db::MainDatabase&) {}));
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kOfflineReadyBanner))) << server.err_text();

  LoopbackFrameConnection alice(port);
  ASSERT_TRUE(alice.connected());
  ASSERT_TRUE(alice.send(kOfflineLoginType, offline_login_payload("alice")));
  const auto ack = alice.next(10s);
  ASSERT_TRUE(ack) << server.err_text();
  ASSERT_EQ(ack->type, kOfflineLoginAckType);

  // carol is nowhere: MsgServ keeps the message.
  ASSERT_TRUE(alice.send(kOfflineWriteType, "carol see you at \"eight\""));
  const auto stored = alice.next_matching(
      [](const LoopbackFrame& frame) {
        return frame.type == kOfflinePrivateMessageType && frame.payload.starts_with("MsgServ ");
      },
      10s);
  ASSERT_TRUE(stored) << server.err_text();
  EXPECT_EQ(stored->payload, "MsgServ Message stored.");

  LoopbackFrameConnection carol(port);
  ASSERT_TRUE(carol.send(kOfflineLoginType, offline_login_payload("carol")));
  const auto carol_ack = carol.next(10s);
  ASSERT_TRUE(carol_ack) << server.err_text();
  ASSERT_EQ(carol_ack->type, kOfflineLoginAckType);
  const auto delivered = carol.next_matching(
      [](const LoopbackFrame& frame) {
        return frame.type == kOfflinePrivateMessageType && frame.payload.starts_with("alice ");
      },
      10s);
  ASSERT_TRUE(delivered) << server.err_text();
  EXPECT_TRUE(delivered->payload.starts_with("alice [msg] ")) << delivered->payload;
  EXPECT_TRUE(delivered->payload.ends_with(" see you at \"eight\"")) << delivered->payload;
}

}  // namespace offline_message_end_to_end
}  // namespace korvane::end_to_end
