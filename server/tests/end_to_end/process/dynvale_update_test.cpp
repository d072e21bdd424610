// The Dynvale update link over the real binary against the local HTTPS fake of the service
// (KORVANE_DYNVALE_API_BASE and KORVANE_DYNVALE_IPV6_BASE name it, KORVANE_OUTGOING_CA_FILE its
// CA): the first pass 30 seconds after the start learns the public address and updates every
// host with Basic authorization; a "badauth" answer halts the link across starts; and with
// KORVANE_DYNVALE_OFFLINE set the service is never contacted. The console's port verification
// probes through the service under the shared limit.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/dynvale_fake.hpp"
#include "clients/loopback_server_test.hpp"
#include "binary/stderr_lines.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/account/sign_in.hpp"
#include "network/outgoing_http/outgoing_http.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/dynvale/dynvale_state_store.hpp"

namespace korvane::end_to_end {
namespace dynvale_update_end_to_end {

using namespace test_helpers;

constexpr auto kPassBound = std::chrono::seconds(90);  // the 30 s first delay on a loaded machine

class DynvaleUpdateEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    fake.add_account("owner@example.com", "s3cret-pw", {"a.example", "b.example"});
    ::setenv("KORVANE_DYNVALE_API_BASE", fake.base_url().c_str(), 1);
    ::setenv("KORVANE_DYNVALE_IPV6_BASE", fake.base_url6().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KORVANE_DYNVALE_API_BASE");
    ::unsetenv("KORVANE_DYNVALE_IPV6_BASE");
    ::unsetenv("KORVANE_DYNVALE_OFFLINE");
  }

  // A data root whose link is signed in to the fake's account, both hosts selected.
  void prepare_linked() {
    prepare({}, [this](const db::MainDatabase& database) {
      const dynvale_account::DynvaleLink link(
          database,
          std::make_shared<dynvale_client::HttpsDynvaleTransport>(std::make_shared<outgoing_http::CurlHttpSender>(),
                                                                  std::cerr),
          dynvale_client::DynvaleEndpoints{fake.base_url(), fake.base_url6()});
      auto linked = dynvale_account::link_account(link, "owner@example.com", protocol::SecretBytes("s3cret-pw"));
      ASSERT_TRUE(linked) << linked.error().text();
      const auto lock = link.lock_state();
      auto state = dynvale_account::load_link_state(link).value();
      for (const auto& host : linked->hosts) state.hosts.push_back({host.fqdn, std::nullopt, std::nullopt});
      state.primary = "a.example";
      ASSERT_TRUE(dynvale_account::store_link_state(link, state));
    });
    requests_before = fake.requests().size();
  }
  dynvale_store::StoredLink stored_link() {
    auto database = db::schema::open_main_database(root / "main.sqlite");
    EXPECT_TRUE(database);
    return dynvale_store::read_link_state(*database).value();
  }
  std::vector<FakeHttpRequest> requests_since_start() {
    auto all = fake.requests();
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(requests_before, all.size())));
    return all;
  }
  bool fake_sees(std::string_view target_start, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& request : requests_since_start()) {
        if (request.target.starts_with(target_start)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  FakeDynvaleService fake{"dynvale-update-e2e"};
  std::size_t requests_before = 0;
};

TEST_F(DynvaleUpdateEndToEnd, UpdatesEveryHostAfterTheFirstDelayAndHaltsForGoodOnBadauth) {
  ASSERT_NO_FATAL_FAILURE(prepare_linked());
  fake.script_updates({"good 1.2.3.4\nnochg 1.2.3.4\n"});
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_TRUE(server->wait_for_err("KORVANE_DYNVALE_UPDATE host=b.example", kPassBound)) << server->err_text();
  stop();
  const std::string& err = server->err_text();
  EXPECT_EQ(count_of(err, "KORVANE_DYNVALE_UPDATE host=a.example address=1.2.3.4 address6=none result=good\n"), 1u)
      << err;
  EXPECT_EQ(count_of(err, "KORVANE_DYNVALE_UPDATE host=b.example address=1.2.3.4 address6=none result=nochg\n"), 1u);
  const auto requests = requests_since_start();
  const auto update = std::find_if(requests.begin(), requests.end(),
                                   [](const auto& r) { return r.target.starts_with("/nic/update"); });
  ASSERT_NE(update, requests.end());
  EXPECT_EQ(update->target, "/nic/update?hostname=a.example,b.example&myip=1.2.3.4");
  EXPECT_EQ(update->header("authorization"), "Basic b3duZXJAZXhhbXBsZS5jb206czNjcmV0LXB3");
  const auto echo = std::find_if(requests.begin(), update, [](const auto& r) { return r.target == "/api/ip"; });
  EXPECT_NE(echo, update) << "the address echo comes before the update";
  const auto first = stored_link();
  ASSERT_TRUE(first.last_success);
  EXPECT_EQ(first.last_success->ip, "1.2.3.4");
  EXPECT_EQ(first.last_result->code, "good");

  // A day later the success is due again; this time the service refuses the credentials.
  {
    auto database = db::schema::open_main_database(root / "main.sqlite");
    auto state = dynvale_store::read_link_state(*database).value();
    state.last_success->at -= 86400;
    ASSERT_TRUE(dynvale_store::write_link_state(*database, state));
  }
  fake.script_updates({"badauth"});
  requests_before = fake.requests().size();
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_TRUE(server->wait_for_err("KORVANE_DYNVALE_UPDATE host=b.example", kPassBound)) << server->err_text();
  stop();
  EXPECT_EQ(count_of(server->err_text(), "result=badauth\n"), 2u);
  EXPECT_EQ(stored_link().halted, "badauth");

  // The halt holds at the next start: the address echo is asked, no update is sent.
  requests_before = fake.requests().size();
  ASSERT_NO_FATAL_FAILURE(serve());
  ASSERT_TRUE(server->wait_for_err("KORVANE_EXTERNAL_ADDRESS_DETECTED address=1.2.3.4", kPassBound))
      << server->err_text();
  EXPECT_FALSE(fake_sees("/nic/update", std::chrono::seconds(10)));
  stop();
  EXPECT_EQ(stored_link().halted, "badauth");
}

TEST_F(DynvaleUpdateEndToEnd, OfflineNeverContactsTheService) {
  ASSERT_NO_FATAL_FAILURE(prepare_linked());
  ::setenv("KORVANE_DYNVALE_OFFLINE", "", 1);
  ASSERT_NO_FATAL_FAILURE(serve());
  const std::string notice = "KORVANE_DYNVALE_OFFLINE KORVANE_DYNVALE_OFFLINE is set; Dynvale is never contacted\n";
  ASSERT_TRUE(server->wait_for_err(notice)) << server->err_text();
  // Past the first delay of the link and of the external-address cycle, nothing came.
  EXPECT_FALSE(fake_sees("/", std::chrono::seconds(40)));
  stop();
  EXPECT_EQ(count_of(server->err_text(), notice), 1u);
  EXPECT_EQ(stored_link().last_result, std::nullopt);
}

TEST_F(DynvaleUpdateEndToEnd, PortVerificationProbesThroughTheServiceAndA429FillsTheLimit) {
  ASSERT_NO_FATAL_FAILURE(prepare({}));
  fake.script_port_checks({"open", "429"});
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const auto verify = [this](std::string_view body) {
    return http_request(admin_port, "POST", "/api/v1/admin/port-verification",
                        {"Origin: http://127.0.0.1:" + std::to_string(admin_port), "Content-Type: application/json"},
                        body);
  };
  const HttpAnswer first = verify(R"({"ports":[8888,0,8888,8875,7000]})");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, R"({"service":")" + fake.base_url() +
                            R"(","results":[{"port":8888,"result":"reachable"},{"port":8875,"result":"rate_limited"},)"
                            R"({"port":7000,"result":"not_checked"}]})");
  ASSERT_TRUE(server->wait_for_err("KORVANE_EXTERNAL_ADDRESS_DETECTED address=1.2.3.4 source=port-check\n",
                                   std::chrono::seconds(10)))
      << server->err_text();
  const auto checks = [this] {
    const auto all = requests_since_start();
    return std::count_if(all.begin(), all.end(), [](const auto& r) { return r.target == "/api/port-check"; });
  };
  EXPECT_EQ(checks(), 2);
  // The 429 filled the limit: the next check is refused here, without a request.
  const HttpAnswer second = verify(R"({"ports":[8888]})");
  EXPECT_NE(second.body.find(R"("results":[{"port":8888,"result":"rate_limited"}])"), std::string::npos)
      << second.body;
  EXPECT_EQ(checks(), 2);
  stop();
}

}  // namespace dynvale_update_end_to_end
}  // namespace korvane::end_to_end
