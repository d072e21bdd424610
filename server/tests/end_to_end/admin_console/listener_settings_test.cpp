// The listener settings over the real binary through the loopback bypass: refused documents
// change nothing and the client port keeps serving; endpoints that cannot be bound are saved but
// the running listeners stay as they were (409); a save that can be bound moves the client port,
// and its record holds the ports it changed as numbers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "clients/admin_settings_http.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "binary/listening_loopback_port.hpp"
#include "binary/reserved_port.hpp"

namespace korvane::end_to_end {
namespace listener_settings_end_to_end {

using namespace test_helpers;

std::string endpoint(std::string_view address, std::uint16_t port) {
  return R"({"address":")" + std::string(address) + R"(","port":)" + std::to_string(port) + "}";
}

std::string listener_document(const std::string& endpoints, std::string_view max_sessions = "1000",
                              std::string_view timeout = "30", std::string_view per_ip = "0") {
  return R"({"endpoints":[)" + endpoints + R"(],"maxSessions":)" + std::string(max_sessions) +
         R"(,"loginTimeoutSeconds":)" + std::string(timeout) + R"(,"maxConnectionsPerIp":)" + std::string(per_ip) +
         R"(,"maxNewLoginsPerMinute":0,"reconnectCooldownEnabled":false})";
}

class ListenerSettingsEndToEnd : public LoopbackServerTest {
 protected:
  HttpAnswer put(const std::string& body) {
    const HttpAnswer current = get_settings_family(admin_port, "listener");
    return put_settings_family(admin_port, "listener", revision_in_body(current.body), body);
  }
  // Whether a client logs in on the port; what it met instead is printed. Each probe has a name
  // of its own: the session of the one before may not have ended yet, and its name would be
  // refused as taken.
  bool serves(std::uint16_t client_port) {
    const std::string prober = "prober" + std::to_string(++probes_);
    LoopbackFrameConnection client(client_port);
    if (!client.connected()) {
      std::printf("no connection to %u\n", client_port);
      return false;
    }
    if (!client.send(2, client_login_payload(prober))) {
      std::printf("login not sent to %u\n", client_port);
      return false;
    }
    const auto ack = client.next(std::chrono::seconds(10));
    if (!ack || ack->type != 3) {
      std::printf("login on %u answered %s\n%s\n", client_port,
                  ack ? (std::to_string(ack->type) + " " + ack->payload).c_str() : "nothing",
                  server ? server->err_text_so_far().c_str() : "");
    }
    return ack && ack->type == 3;
  }
  int probes_ = 0;

  // The listener document without its revision, which every save moves.
  std::string listener_settings() {
    const HttpAnswer answer = get_settings_family(admin_port, "listener");
    const std::string body = answer.body;
    const auto at = body.find("\"revision\":");
    if (at == std::string::npos) return body;
    const auto end = body.find_first_not_of("0123456789", at + 11);
    return body.substr(0, at) + body.substr(end);
  }
};

TEST_F(ListenerSettingsEndToEnd, RefusedAndUnboundSavesKeepTheClientPortServing) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const std::string before = listener_settings();
  ASSERT_NE(before.find(endpoint("127.0.0.1", port)), std::string::npos) << before;

  const std::string here = endpoint("127.0.0.1", port);
  struct Refusal {
    std::string body;
    int status;
    std::string reply;
  };
  const std::string invalid = R"({"error":"invalid_listener_settings"})";
  const std::vector<Refusal> refusals = {
      {listener_document(here, "0"), 400, invalid},
      {listener_document(here, "65536"), 400, invalid},
      {listener_document(here, "1000", "0"), 400, invalid},
      {listener_document(here, "1000", "30", "257"), 400, invalid},
      {listener_document(endpoint("localhost", port)), 400, invalid},
      {listener_document(endpoint("127.0.0.1", 0)), 400, invalid},
      {listener_document(""), 400, invalid},
      {listener_document(here + "," + here), 400, invalid},
      {R"({"endpoints":[],"maxSessions":1})", 422, "missing field"},
      {listener_document(here).replace(1, 0, R"("backlog":5,)"), 422, "unknown field `backlog`"},
      {"{", 400, ""},
  };
  for (const auto& refusal : refusals) {
    const HttpAnswer refused = put(refusal.body);
    EXPECT_EQ(refused.status, refusal.status) << refusal.body << " -> " << refused.body;
    EXPECT_NE(refused.body.find(refusal.reply), std::string::npos) << refusal.body << " -> " << refused.body;
  }
  EXPECT_EQ(listener_settings(), before);
  EXPECT_TRUE(serves(port));

  // An endpoint another socket holds: the settings are saved, the listeners stay as they were.
  ListeningLoopbackPort held;
  ASSERT_NE(held.port(), 0);
  const HttpAnswer unbound = put(listener_document(here + "," + endpoint("127.0.0.1", held.port())));
  EXPECT_EQ(unbound.status, 409) << unbound.body;
  EXPECT_EQ(unbound.body, R"({"error":"listener_bind_failed","settingsSaved":true})");
  EXPECT_NE(listener_settings().find(endpoint("127.0.0.1", held.port())), std::string::npos);
  EXPECT_TRUE(serves(port));
  const HttpAnswer status = http_request(admin_port, "GET", "/api/v1/status/open-nap-listeners");
  EXPECT_EQ(status.body.find(std::to_string(held.port())), std::string::npos) << status.body;
  stop();
}

TEST_F(ListenerSettingsEndToEnd, ASavedEndpointMovesTheClientPort) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const test_helpers::ReservedPort moved_port;
  const std::uint16_t moved = moved_port.port();
  const HttpAnswer saved = put(listener_document(endpoint("127.0.0.1", moved), "500", "20", "256"));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(saved.body.find(R"("endpoints":[)" + endpoint("127.0.0.1", moved) + "]"), std::string::npos)
      << saved.body;
  EXPECT_NE(saved.body.find(R"("maxConnectionsPerIp":256)"), std::string::npos) << saved.body;
  EXPECT_NE(saved.body.find(R"("maxSessions":500)"), std::string::npos) << saved.body;
  // Without listenIpv6 (or with null) the stored switch stays: off in this data root.
  EXPECT_NE(saved.body.find(R"("listenIpv6":false)"), std::string::npos) << saved.body;
  const std::string there = endpoint("127.0.0.1", moved);
  std::string on = listener_document(there, "500", "20", "256");
  on.insert(on.size() - 1, R"(,"listenIpv6":true)");
  EXPECT_NE(put(on).body.find(R"("listenIpv6":true)"), std::string::npos);
  std::string null = listener_document(there, "500", "20", "256");
  null.insert(null.size() - 1, R"(,"listenIpv6":null)");
  EXPECT_NE(put(null).body.find(R"("listenIpv6":true)"), std::string::npos);

  EXPECT_TRUE(serves(moved));
  LoopbackFrameConnection old_port(port);
  EXPECT_FALSE(old_port.connected());

  const HttpAnswer status = http_request(admin_port, "GET", "/api/v1/status/open-nap-listeners");
  EXPECT_NE(status.body.find(R"("port":)" + std::to_string(moved) + R"(,"state":"listening")"), std::string::npos)
      << status.body;
  EXPECT_EQ(status.body.find(R"("port":)" + std::to_string(port) + ","), std::string::npos) << status.body;

  // The save's record holds the endpoints it changed, each port a number, old and new.
  const std::string was = R"({"address":"127.0.0.1","port":)" + std::to_string(port) + "}";
  const auto recorded = [&] {
    std::ifstream in(root / "logs" / "operations.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (line.find(R"("messageKey":"admin.settings_saved")") == std::string::npos) continue;
      if (line.find(R"("key":"endpoints")") == std::string::npos) continue;
      if (line.find(was) != std::string::npos && line.find(there) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(holds_within(answer_bound(std::chrono::seconds(15)), recorded, std::chrono::milliseconds(50)))
      << "no record of the endpoints' change from " << was << " to " << there;
  stop();
}

}  // namespace listener_settings_end_to_end
}  // namespace korvane::end_to_end
