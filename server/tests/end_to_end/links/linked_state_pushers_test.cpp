// What a linked peer is sent when a local user's state changes outside a login or logout: a
// balance that a client's own action moved (an upload, a point transfer), a registered account an operator changed with a
// client command or through the console, and the console user renamed or given a new link
// speed. The peer is played by the test: it links to the real binary as a Korvane server and
// reads the broadcasts the server sends it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/operations/request_documents/uuid_value.hpp"
#include "data_roots/channel_seed.hpp"
#include "linked/linked_server_rows.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "links/transport/link_user_records.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "messages/transfers/speed_change.hpp"
#include "linked/scripted_link_dialer.hpp"
#include "data_roots/point_settings_seed.hpp"

namespace korvane::end_to_end {
namespace linked_state_pushers_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;
namespace transport = server_link_transport;

constexpr std::uint16_t kPeerPort = 7000;
constexpr std::string_view kPeerHost = "peer.example";
constexpr std::string_view kRemoteSecret = "remote-secret";
constexpr std::int32_t kPeerLinkId = 24343;
constexpr auto kWait = std::chrono::seconds(30);

constexpr std::uint16_t kUploadStarted = 220;
constexpr std::uint16_t kUploadFinished = 221;
constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPublicMessage = 402;
constexpr std::uint16_t kJoinAck = 405;
constexpr std::uint16_t kSetLevel = 606;
constexpr std::uint16_t kUserRecord = 8013;
constexpr std::uint16_t kUserRemoval = 8014;
constexpr std::uint16_t kUserUpdate = 8017;
constexpr std::uint16_t kAccountUpdate = 8020;

class LinkedStatePushersEndToEnd : public LoopbackServerTest {
 protected:
  // The server with a link row for the peer, the console user "Operator" and what `rows` adds.
  void prepare_linked(const WithDatabase& rows = {}) {
    ASSERT_NO_FATAL_FAILURE(prepare(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.server_fqdn = "127.0.0.1";
          settings.console_username = "Operator";
          settings.console_speed = 3;
        },
        [&](const db::MainDatabase& database) {
          add_password_link_row(database, {.host = std::string(kPeerHost), .port = kPeerPort,
                                           .password = "link-secret", .remote_password = kRemoteSecret});
          if (rows) rows(database);
        }));
  }

  // The administrator's session lines on the running console; empty (with a failure) without.
  std::vector<std::string> sign_in() {
    std::string failure;
    std::vector<std::string> session = sign_in_admin(admin_port, failure);
    EXPECT_FALSE(session.empty()) << failure;
    return session;
  }

  // The peer, linked and synchronized.
  std::unique_ptr<ScriptedLinkDialer> link_peer() {
    auto peer = std::make_unique<ScriptedLinkDialer>("127.0.0.1", port, std::string(kPeerHost), kPeerPort, kPeerLinkId);
    EXPECT_TRUE(peer->link(kRemoteSecret, kWait)) << server->err_text();
    return peer;
  }

  // The next broadcast of the inner type that `accept` takes (others are passed over); its
  // payload.
  template <class Accept>
  static std::optional<std::string> next_broadcast(ScriptedLinkDialer& peer, std::uint16_t type, Accept accept) {
    const auto frame = peer.connection().next_matching(
        [&](const LoopbackFrame& f) {
          const auto inner = ScriptedLinkDialer::unwrap(f);
          return inner && inner->first == type && accept(inner->second);
        },
        kWait);
    if (!frame) return std::nullopt;
    return ScriptedLinkDialer::unwrap(*frame)->second;
  }

  static std::optional<transport::UserRecordMessage> user_record(const std::string& payload) {
    return transport::decode_user_record(protocol::WireMessage{kUserRecord, protocol::Bytes::copy_of(payload)},
                                         transport::kLinkTextCp932, transport::LinkDialect::Korvane);
  }
};

TEST_F(LinkedStatePushersEndToEnd, BalancesAClientsUploadAndPointCommandMovedReachThePeerInTheUsersRecords) {
  ASSERT_NO_FATAL_FAILURE(prepare_linked([](const db::MainDatabase& database) {
    store_account(database, "uploader", "upload-secret", 1);
    store_account(database, "thanked", "thanked-secret", 1);
    store_seeded_channels(database, {{.name = "#lobby", .topic = "Lobby"}});
    change_point_settings(database, [](open_nap_settings::PointSettings& settings) {
      settings.enabled = true;
      settings.initial_grant = 10;
      settings.transfer_sharer_reward = 7;
    });
  }));
  ASSERT_NO_FATAL_FAILURE(serve());
  auto peer = link_peer();
  ASSERT_FALSE(HasFailure());
  auto uploader = log_in("uploader", "upload-secret");
  ASSERT_FALSE(HasFailure());
  const auto points_of = [](std::string name, std::int32_t points) {
    return [name = std::move(name), points](const std::string& payload) {
      const auto record = user_record(payload);
      return record && record->name == name && record->points == points;
    };
  };
  // The login floor is what the login publication carries.
  ASSERT_TRUE(next_broadcast(*peer, kUserRecord, points_of("uploader", 10))) << server->err_text();
  ASSERT_TRUE(uploader->send(kUploadStarted, ""));
  ASSERT_TRUE(uploader->send(kUploadFinished, ""));
  ASSERT_TRUE(next_broadcast(*peer, kUserRecord, points_of("uploader", 17))) << server->err_text();

  // A point transfer typed in a channel moves both balances; each user's record follows.
  auto thanked = log_in("thanked", "thanked-secret");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(next_broadcast(*peer, kUserRecord, points_of("thanked", 10))) << server->err_text();
  ASSERT_TRUE(uploader->send(kJoin, "#lobby"));
  ASSERT_TRUE(next_of_type(*uploader, kJoinAck)) << server->err_text();
  ASSERT_TRUE(uploader->send(kPublicMessage, "#lobby >point thanked 5"));
  EXPECT_TRUE(next_broadcast(*peer, kUserRecord, points_of("uploader", 12))) << server->err_text();
  EXPECT_TRUE(next_broadcast(*peer, kUserRecord, points_of("thanked", 15))) << server->err_text();
  EXPECT_EQ(server->err_text().find("KORVANE_SERVER_LINK_POINTS_DEGRADED"), std::string::npos) << server->err_text();
  stop();
}

TEST_F(LinkedStatePushersEndToEnd, ALevelAnOperatorStoresForARegisteredAccountReachesThePeer) {
  ASSERT_NO_FATAL_FAILURE(prepare_linked([](const db::MainDatabase& database) {
    store_account(database, "alpha", "alpha-secret", 4);
    store_account(database, "dave", "dave-secret", 1);
  }));
  ASSERT_NO_FATAL_FAILURE(serve());
  auto peer = link_peer();
  ASSERT_FALSE(HasFailure());
  auto alpha = log_in("alpha", "alpha-secret");
  auto dave = log_in("dave", "dave-secret");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alpha->send(kSetLevel, "dave 2"));
  const auto account = next_broadcast(*peer, kAccountUpdate, [](const std::string& payload) {
    const auto record = transport::decode_account_update(
        protocol::WireMessage{kAccountUpdate, protocol::Bytes::copy_of(payload)}, transport::kLinkTextCp932,
        transport::LinkDialect::Korvane);
    return record && record->name == "dave";
  });
  ASSERT_TRUE(account) << server->err_text();
  const auto record = transport::decode_account_update(
      protocol::WireMessage{kAccountUpdate, protocol::Bytes::copy_of(*account)}, transport::kLinkTextCp932,
      transport::LinkDialect::Korvane);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->level, 2);
  stop();
}

TEST_F(LinkedStatePushersEndToEnd, AConsolePasswordChangeReachesThePeerAsTheAccount) {
  constexpr std::string_view kCarolId = "5b0b1c1e-0000-4000-8000-00000000c4a1";
  ASSERT_NO_FATAL_FAILURE(prepare_linked([&](const db::MainDatabase& database) {
    store_account(database, "carol", "old-password", 1, 0, admin::parse_uuid(kCarolId).value().bytes);
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const std::vector<std::string> session = sign_in();
  auto peer = link_peer();
  ASSERT_FALSE(HasFailure());
  const HttpAnswer set = http_request(admin_port, "PUT", "/api/v1/admin/users/" + std::string(kCarolId) + "/password",
                                      session, R"({"password":"new-password-1"})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_TRUE(next_broadcast(*peer, kAccountUpdate, [](const std::string& payload) {
    return payload.find("carol") != std::string::npos;
  })) << server->err_text();
  stop();
}

TEST_F(LinkedStatePushersEndToEnd, TheConsoleUsersNewSpeedAndNewNameReachThePeer) {
  ASSERT_NO_FATAL_FAILURE(prepare_linked());
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const std::vector<std::string> session = sign_in();
  auto peer = link_peer();
  ASSERT_FALSE(HasFailure());
  const std::string path = "/api/v1/admin/settings/console";
  const auto revision = [&] {
    const HttpAnswer read = http_request(admin_port, "GET", path, session, "");
    const auto at = read.body.find("\"revision\":");
    if (at == std::string::npos) return std::string();
    const auto start = at + 11;
    return read.body.substr(start, read.body.find_first_not_of("0123456789", start) - start);
  };
  const auto put = [&](std::string_view body) {
    std::vector<std::string> lines = session;
    lines.push_back("If-Match: " + revision());
    return http_request(admin_port, "PUT", path, lines, body);
  };

  // A new speed alone: the console user's presence update with it.
  ASSERT_EQ(put(R"({"consoleUsername":"Operator","consoleSpeed":7})").status, 200);
  const auto update = next_broadcast(*peer, kUserUpdate,
                                     [](const std::string& payload) { return payload.starts_with("Operator "); });
  ASSERT_TRUE(update) << server->err_text();
  const auto decoded =
      protocol::decode_link_user_update(protocol::WireMessage{kUserUpdate, protocol::Bytes::copy_of(*update)});
  ASSERT_TRUE(decoded.ok()) << *update;
  EXPECT_EQ(decoded->link_speed, 7) << *update;

  // A new name: the new one comes online, then the old one leaves the network.
  ASSERT_EQ(put(R"({"consoleUsername":"Overseer","consoleSpeed":7})").status, 200);
  EXPECT_TRUE(next_broadcast(*peer, kUserRecord, [](const std::string& payload) {
    const auto record = user_record(payload);
    return record && record->name == "Overseer";
  })) << server->err_text();
  EXPECT_TRUE(next_broadcast(*peer, kUserRemoval, [](const std::string& payload) { return payload == "Operator"; }))
      << server->err_text();
  EXPECT_EQ(server->err_text().find("console-rename-"), std::string::npos) << server->err_text();
  stop();
}

}  // namespace linked_state_pushers_end_to_end
}  // namespace korvane::end_to_end
