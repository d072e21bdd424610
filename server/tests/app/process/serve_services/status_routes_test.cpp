// The listener status, readiness and shutdown routes.

#include "app/process/serve_services/status_routes.hpp"

#include <gtest/gtest.h>

namespace korvane::lib {
namespace {

using namespace open_nap_listener;

ListenerEndpoint at(std::string_view address, std::uint16_t port) {
  return ListenerEndpoint{*bans::parse_ip_address(address), port};
}

ListenerEntry running(std::uint8_t status) {
  return ListenerRunning{std::make_shared<ListenerStatusByte>(status)};
}

std::string status_body(std::vector<ListenerEndpoint> desired,
                        std::vector<std::pair<ListenerEndpoint, ListenerEntry>> entries, std::uint64_t revision = 3) {
  ListenerStatusTable table;
  table.write([&](ListenerTable& t) {
    t.desired = std::move(desired);
    for (auto& [endpoint, entry] : entries) t.entries.emplace(endpoint, std::move(entry));
  });
  DesiredListenerRevision desired_revision{revision};
  const AdminReply reply = listener_status_route(table, desired_revision);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  return reply.body;
}

TEST(ListenerStatusRoute, TheDataPlaneWordCountsEveryEntry) {
  const auto a = at("0.0.0.0", 8888);
  const auto b = at("::", 8888);
  EXPECT_EQ(status_body({}, {}, 0), R"({"desiredRevision":0,"dataPlaneState":"online","endpoints":[]})");
  EXPECT_EQ(status_body({a, b}, {{a, ListenerBound{}}, {b, running(0)}}),
            R"({"desiredRevision":3,"dataPlaneState":"online","endpoints":[)"
            R"({"address":"0.0.0.0","port":8888,"state":"listening","errorId":null},)"
            R"({"address":"::","port":8888,"state":"listening","errorId":null}]})");
  EXPECT_EQ(status_body({a, b}, {{a, running(0)}, {b, ListenerFailed{std::string(kBindFailedErrorId)}}}),
            R"({"desiredRevision":3,"dataPlaneState":"degraded","endpoints":[)"
            R"({"address":"0.0.0.0","port":8888,"state":"listening","errorId":null},)"
            R"({"address":"::","port":8888,"state":"error","errorId":"OPENNAP_BIND_FAILED"}]})");
  EXPECT_EQ(status_body({a, b}, {{a, running(2)}, {b, ListenerStopped{}}}),
            R"({"desiredRevision":3,"dataPlaneState":"stopped","endpoints":[)"
            R"({"address":"0.0.0.0","port":8888,"state":"error","errorId":"OPENNAP_ACCEPT_FAILED"},)"
            R"({"address":"::","port":8888,"state":"stopped","errorId":null}]})");
}

TEST(ListenerStatusRoute, RowsFollowTheDesiredListOnly) {
  const auto desired_without_entry = at("192.0.2.1", 7000);
  const auto listed = at("127.0.0.1", 8888);
  const auto undesired = at("10.0.0.1", 9000);
  // The undesired entry is stopped: it makes the word "degraded" but gets no row; the desired
  // endpoint without an entry neither counts nor gets a row.
  EXPECT_EQ(status_body({desired_without_entry, listed}, {{undesired, running(3)}, {listed, running(1)}}),
            R"({"desiredRevision":3,"dataPlaneState":"stopped","endpoints":[)"
            R"({"address":"127.0.0.1","port":8888,"state":"retrying","errorId":null}]})");
  EXPECT_EQ(status_body({listed}, {{undesired, running(3)}, {listed, running(0)}}),
            R"({"desiredRevision":3,"dataPlaneState":"degraded","endpoints":[)"
            R"({"address":"127.0.0.1","port":8888,"state":"listening","errorId":null}]})");
}

TEST(ReadinessRoute, ReportsTheFailedComponentByItsWord) {
  ReadinessRecord readiness(ReadinessComponent::Replay);
  EXPECT_EQ(readiness_route(readiness), (AdminReply{200, "application/json", R"({"ready":false,"error_id":"replay"})"}));
  readiness.set_failed(ReadinessComponent::SessionRegistry);
  EXPECT_EQ(readiness_route(readiness).body, R"({"ready":false,"error_id":"session_registry"})");
  readiness.set_ready();
  EXPECT_EQ(readiness_route(readiness).body, R"({"ready":true,"error_id":null})");
}

TEST(ShutdownRoute, RaisesTheRequestOnlyForAnAdministrator) {
  auto [setter, waiter] = os_signal::make_shutdown_request();
  EXPECT_EQ(shutdown_route(nullptr, setter), (AdminReply{401, "", ""}));
  EXPECT_FALSE(waiter.is_requested());
  const AuthenticatedAdmin loopback{std::nullopt};
  EXPECT_EQ(shutdown_route(&loopback, setter), (AdminReply{204, "", ""}));
  EXPECT_TRUE(waiter.is_requested());
  EXPECT_EQ(shutdown_route(&loopback, setter).status, 204);
}

TEST(ShutdownRoute, WithoutAWaiterNothingChangesButTheAnswerIs204) {
  auto [setter, waiter] = os_signal::make_shutdown_request();
  { auto dropped = std::move(waiter); }
  const AuthenticatedAdmin admin{std::string("admin")};
  EXPECT_EQ(shutdown_route(&admin, setter).status, 204);
}

}  // namespace
}  // namespace korvane::lib
