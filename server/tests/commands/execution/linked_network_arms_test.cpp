// The network arms once a link control is installed: the ping of every linked server along the
// routes with its start notice, a server ping relayed towards the named server, and the variable
// requests to one linked server or to each of them. Without the control they answer as a server
// without links (server_admin_commands_test.cpp).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "execution_test_support.hpp"
#include "links/services/link_runtime_service.hpp"

namespace korvane::command_execution {
namespace linked_network_arms_tests {

using testing::ExecutionFixture;
using testing::SessionOptions;
using Frames = std::vector<std::string>;
using K = SessionCommandKind;
using link_services::LinkRecipient;

// A link control that keeps what it was asked and answers as it is told.
class RecordingLinkControl final : public link_services::LinkRuntimeService {
 public:
  struct Relayed {
    std::uint16_t type = 0;
    std::string first;
    std::string second;
    std::vector<LinkRecipient> recipients;
    bool utf8 = false;
    std::size_t converted = 0;
    friend bool operator==(const Relayed&, const Relayed&) = default;
  };

  rt::Awaitable<link_services::ConnectAnswer> connect_linked_server(std::string) override {
    co_return link_services::ConnectAnswer{};
  }
  rt::Awaitable<link_services::RemoveOutcome> remove_linked_server(std::string) override {
    co_return link_services::RemoveOutcome::NotConfigured;
  }
  rt::Awaitable<link_services::DisconnectAnswer> disconnect_linked_server(std::string, std::string,
                                                                          std::uint8_t) override {
    co_return link_services::DisconnectAnswer{};
  }
  rt::Awaitable<std::vector<link_services::LinkRegistryPair>> list_registry_pairs() override {
    co_return std::vector<link_services::LinkRegistryPair>{};
  }
  rt::Awaitable<std::vector<std::string>> attached_user_keys() override { co_return std::vector<std::string>{}; }
  rt::Awaitable<std::vector<link_services::LinkedServerRow>> linked_server_rows() override { co_return rows; }
  rt::Awaitable<std::vector<link_services::AttachedUserRecord>> attached_user_records() override {
    co_return std::vector<link_services::AttachedUserRecord>{};
  }
  rt::Awaitable<std::vector<link_services::RegistrySessionRow>> registry_with_sessions() override {
    co_return std::vector<link_services::RegistrySessionRow>{};
  }
  rt::Awaitable<link_services::LinkFloodResult> flood_registered_account(accounts::LinkAccountRecord) override {
    co_return link_services::LinkFloodResult{};
  }
  rt::Awaitable<link_services::LinkFloodResult> flood_server_notice(std::uint8_t, std::string) override {
    co_return link_services::LinkFloodResult{};
  }
  rt::Awaitable<link_services::LinkFloodResult> flood_channel_membership(bool, std::string, std::string, bool,
                                                                          bool) override {
    co_return link_services::LinkFloodResult{};
  }
  rt::Awaitable<link_services::LinkFloodResult> flood_client_message(std::uint16_t, std::string, std::string,
                                                                      std::uint8_t) override {
    co_return link_services::LinkFloodResult{};
  }
  rt::Awaitable<link_services::LinkRelayResult> relay_text_message(std::uint16_t type, std::string first,
                                                                   std::string second,
                                                                   std::vector<LinkRecipient> recipients,
                                                                   bool flood) override {
    EXPECT_FALSE(flood);
    relayed.push_back(Relayed{type, std::move(first), std::move(second), std::move(recipients)});
    co_return link_services::LinkRelayResult(link_services::LinkRelayHandled{.routed_send_failed = send_fails});
  }
  rt::Awaitable<link_services::LinkRelayResult> relay_transcoded_message(std::uint16_t type, std::string first,
                                                                         protocol::Bytes payload, bool utf8,
                                                                         std::size_t converted,
                                                                         std::vector<LinkRecipient> recipients,
                                                                         bool flood) override {
    EXPECT_FALSE(flood);
    relayed.push_back(Relayed{type, std::move(first), payload.to_string(), std::move(recipients), utf8, converted});
    co_return link_services::LinkRelayResult(link_services::LinkRelayHandled{.routed_send_failed = send_fails});
  }
  rt::Awaitable<std::vector<link_services::LinkRoutePair>> list_link_routes() override { co_return routes; }
  rt::Awaitable<link_services::LinkSendResult> ping_linked_servers(std::vector<LinkRecipient> targets,
                                                                   std::uint32_t sent_time) override {
    pinged = std::move(targets);
    token = sent_time;
    if (send_fails) co_return link_services::LinkSendResult(std::unexpected(link_services::LinkSendFailed{}));
    co_return link_services::LinkSendResult(pinged.size());
  }
  rt::Awaitable<link_services::LinkSendResult> send_ping_all_request(std::vector<LinkRecipient>, std::uint32_t,
                                                                     std::string, std::string) override {
    co_return link_services::LinkSendResult(std::unexpected(link_services::LinkSendFailed{}));
  }

  std::vector<link_services::LinkRoutePair> routes;
  std::vector<link_services::LinkedServerRow> rows;
  bool send_fails = false;
  std::vector<Relayed> relayed;
  std::vector<LinkRecipient> pinged;
  std::uint32_t token = 0;
};

class LinkedNetworkArmsTest : public ExecutionFixture {
 protected:
  void SetUp() override {
    ExecutionFixture::SetUp();
    link_services::install_link_service<link_services::LinkRuntimeService>(*runtime_context.link_services, links);
    rebuild();
    // B, linked directly through the session of generation 41, and C behind it.
    for (const auto& [id, host, alias] : {std::tuple{7, "b.example", "Bee"}, std::tuple{9, "c.example", ""}}) {
      link_services::LinkedServerRow row;
      row.server.host = host;
      row.server.server_name = std::string("server ") + host;
      row.server.alias = alias;
      row.server.link_id = id;
      row.generation = 41;
      links->rows.push_back(std::move(row));
    }
  }

  Frames answer(K kind, const session_registry::SessionHandle& who, std::string payload,
                std::vector<std::string> fields = {}, bool utf8 = false, bool in_channel = false) {
    auto built = command_of(kind, who);
    built.payload = protocol::Bytes::copy_of(payload);
    built.utf8 = utf8;
    if (!fields.empty()) {
      open_nap_session::CommandRequest decoded;
      for (const auto& field : fields) decoded.fields.push_back(protocol::Bytes::copy_of(field));
      built.request = std::move(decoded);
    }
    if (in_channel) built.notice_target = protocol::NoticeTarget(protocol::ChannelNoticeTarget{"#room"});
    return frames_of(std::move(built)).value_or(Frames{"<aborted>"});
  }

  std::vector<std::string> taken(std::size_t session) {
    std::vector<std::string> texts;
    while (auto message = receivers[session].try_take()) {
      for (const auto& frame : message->frames) texts.push_back(testing::frame_text(frame));
    }
    return texts;
  }

  std::shared_ptr<RecordingLinkControl> links = std::make_shared<RecordingLinkControl>();
};

TEST_F(LinkedNetworkArmsTest, APingOfEveryServerGoesAlongEachRouteAndThePingOperatorsAreTold) {
  links->routes = {{7, "b"}, {9, "b"}};
  const auto moderator = online("mod", 1, SessionOptions{.level = 2});
  online("quiet", 2, SessionOptions{.level = 4, .hidden = 0x2000000});
  EXPECT_EQ(answer(K::PingAllServers, moderator, ""), Frames{});
  EXPECT_EQ(links->pinged, (std::vector<LinkRecipient>{{7, 0}, {9, 0}}));
  EXPECT_NE(links->token, 0u);
  EXPECT_EQ(taken(0), Frames{"404 Pinging all peer servers..."});
  EXPECT_TRUE(taken(1).empty());
  EXPECT_TRUE(written().empty());
}

TEST_F(LinkedNetworkArmsTest, APingOfEveryServerWithoutARouteOrWhoseSendFailsIsTold) {
  const auto moderator = online("mod", 1, SessionOptions{.level = 2});
  EXPECT_EQ(answer(K::PingAllServers, moderator, ""), Frames{"404 ping all servers failed: no linked servers"});
  EXPECT_TRUE(links->pinged.empty());
  EXPECT_TRUE(taken(0).empty());

  links->routes = {{7, "b"}};
  links->send_fails = true;
  EXPECT_EQ(answer(K::PingAllServers, moderator, ""), Frames{});
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_PING_ALL_DEGRADED route-send"});
}

TEST_F(LinkedNetworkArmsTest, AServerPingIsRelayedTowardsTheServerItNames) {
  const auto user = online("pinger", 1);
  const auto utf8_user = online("wide", 2, SessionOptions{.utf8 = true});
  EXPECT_EQ(answer(K::ServerPing, user, "C.EXAMPLE 123", {"C.EXAMPLE"}), Frames{});
  EXPECT_EQ(answer(K::ServerPing, utf8_user, "bee 77", {"bee"}, true), Frames{});
  EXPECT_EQ(links->relayed, (std::vector<RecordingLinkControl::Relayed>{
                                {750, "pinger", "C.EXAMPLE 123", {{9, 41}}, false, 0},
                                {750, "wide", "bee 77", {{7, 41}}, true, 6},
                            }));
  // This server's own pong needs no link.
  EXPECT_EQ(answer(K::ServerPing, user, "hub.example", {"hub.example"}), Frames{"750 hub.example"});
  EXPECT_EQ(links->relayed.size(), 2u);
}

TEST_F(LinkedNetworkArmsTest, AServerPingThatCannotBeRelayedFails) {
  const auto user = online("pinger", 1);
  EXPECT_EQ(answer(K::ServerPing, user, "far.example 1", {"far.example"}),
            Frames{"404 server ping failed: no such server"});
  links->send_fails = true;
  EXPECT_EQ(answer(K::ServerPing, user, "c.example 1", {"c.example"}), Frames{"404 server ping failed: no such server"});
}

TEST_F(LinkedNetworkArmsTest, AVariableRequestGoesToTheNamedServerWithItsRouteWord) {
  const auto admin = online("admin", 1, SessionOptions{.level = 3});
  const auto wide = online("wide", 2, SessionOptions{.level = 3, .utf8 = true});
  EXPECT_EQ(answer(K::SetRemoteVariable, admin, " c.example  max_servers 4 "), Frames{});
  EXPECT_EQ(answer(K::SetRemoteVariable, admin, "c.example max_servers", {}, false, true), Frames{});
  // A UTF-8 requester's words go on the link in CP932.
  EXPECT_EQ(answer(K::SetRemoteVariable, wide, "b.example motd \xE3\x83\x86", {}, true), Frames{});
  EXPECT_EQ(links->relayed, (std::vector<RecordingLinkControl::Relayed>{
                                {8033, "admin", "1 max_servers 4", {{9, 41}}},
                                {8033, "admin", "#room max_servers", {{9, 41}}},
                                {8033, "wide", "1 motd \x83\x65", {{7, 41}}},
                            }));
}

TEST_F(LinkedNetworkArmsTest, AVariableRequestThatReachesNoServerIsAnsweredOffline) {
  const auto admin = online("admin", 1, SessionOptions{.level = 3});
  EXPECT_EQ(answer(K::SetRemoteVariable, admin, "far.example max_servers 4"), Frames{"404 far.example is offline."});
  links->send_fails = true;
  EXPECT_EQ(answer(K::SetRemoteVariable, admin, "c.example max_servers 4"), Frames{"404 c.example is offline."});
}

TEST_F(LinkedNetworkArmsTest, AVariableRequestForEveryServerGoesToEachOnItsOwnRoute) {
  const auto admin = online("admin", 1, SessionOptions{.level = 3});
  EXPECT_EQ(answer(K::SetAllRemoteVariables, admin, "max_servers 4"), Frames{});
  EXPECT_EQ(links->relayed, (std::vector<RecordingLinkControl::Relayed>{
                                {8033, "admin", "1 max_servers 4", {{7, 41}}},
                                {8033, "admin", "1 max_servers 4", {{9, 41}}},
                            }));
}

}  // namespace linked_network_arms_tests
}  // namespace korvane::command_execution
