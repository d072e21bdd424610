// The outward routes over a real main database, with doubles for the gateway (a mapping run the
// test gives, or the real procedures against a network without a gateway) and for the Dynvale
// handle: the UPnP run's switch, rows and router addresses; the port verification's ports; the
// external address report; the update notice; the certificate status; and that a verification
// in progress holds a blocking-pool thread only, so a settings GET is answered meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/settings/reachability/outward_routes.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "links/persistence/server_link_settings.hpp"
#include "network/client_tls/certificate_status.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_reachability {
namespace {

using admin_http::AdminResponse;
using dynvale_link::PortCheckOutcome;

// Answers ProbeFailed; while `hold` is set, a probe waits until the test lets it go.
class HeldDynvale final : public dynvale_link::Dynvale {
 public:
  std::expected<std::optional<dynvale_link::HostSnapshot>, dynvale_link::DynvaleError> host_snapshot() override {
    return std::nullopt;
  }
  std::expected<void, dynvale_link::DynvaleError> set_primary_host(std::string_view) override { return {}; }
  PortCheckOutcome check_port(std::uint16_t port, external_address::ExternalAddressState*) override {
    std::unique_lock lock(mutex);
    asked.push_back(port);
    probing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
    return PortCheckOutcome::ProbeFailed;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  bool probing = false;
  std::vector<std::uint16_t> asked;
};

// A search that finds nothing: the procedures see no gateway.
class NoAnswers final : public upnp::SearchTransport, public upnp::DescriptionFetcher, public upnp::HttpPostTransport {
 public:
  void search_each(std::string_view, const upnp::AnswerVisitor&) override {}
  std::optional<std::string> fetch(std::string_view) override { return std::nullopt; }
  std::optional<upnp::HttpAnswer> post(const upnp::SoapRequest&) override { return std::nullopt; }
};

class OutwardRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "nap.example"));
    control = std::make_shared<const open_nap_settings::OpenNapSettingsControl>(*database, nullptr);
    state.control = control;
    state.external = std::make_shared<external_address::ExternalAddressState>();
    state.local = std::make_shared<local_ipv6::LocalIpv6>([] { return std::vector<local_ipv6::Ipv6Candidate>{}; });
    state.observed = std::make_shared<local_ipv6::StoredIpv6Probe>();
    state.update = std::make_shared<update_check::AvailableUpdateSlot>();
    state.dynvale = dynvale;
    state.upnp = [this](const std::vector<std::uint16_t>& ports) {
      ++mapping_runs;
      if (gateway) return gateway(ports);
      NoAnswers none;
      return upnp::map_ports_to_outcomes(none, none, none, ports);
    };
    admin_http::Router router = outward_router(state);
    router.merge(admin_settings_families::settings_family_router());
    router.extension(control);
    service = std::move(router).into_service();
  }

  AdminResponse call(std::string method, std::string_view target, std::string body = {}, bool admin = true) {
    admin_http::AdminRequest request;
    request.method = std::move(method);
    request.target = std::string(target);
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(body);
    if (admin) request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>());
    return rt::block_on(runtime, service(std::move(request)));
  }

  // The record changed by `change` and saved.
  void change_settings(const std::function<void(open_nap_settings::OpenNapSettings&)>& change) {
    auto loaded = open_nap_settings::load_open_nap_settings(*database);
    ASSERT_TRUE(loaded);
    auto copy = open_nap_settings::clone_open_nap_settings(loaded->settings);
    change(copy);
    ASSERT_TRUE(open_nap_settings::save_and_apply_server_settings(*control, loaded->revision, std::move(copy), "test"));
  }
  static std::vector<open_nap_settings::ListenerEndpoint> endpoints(std::initializer_list<std::uint16_t> ports,
                                                                    std::string_view address = "0.0.0.0") {
    std::vector<open_nap_settings::ListenerEndpoint> out;
    for (const auto port : ports) out.push_back({*bans::parse_ip_address(address), port});
    return out;
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<const open_nap_settings::OpenNapSettingsControl> control;
  std::shared_ptr<HeldDynvale> dynvale = std::make_shared<HeldDynvale>();
  UpnpMappingRun gateway;
  int mapping_runs = 0;
  OutwardState state;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

TEST_F(OutwardRoutesTest, TheUpnpRunNeedsTheSwitchAndMapsAtMostEightPorts) {
  const AdminResponse disabled = call("POST", kUpnpRunPath);
  EXPECT_EQ(disabled.status, 409);
  EXPECT_EQ(disabled.body, R"({"error":"upnp_disabled"})");
  EXPECT_EQ(mapping_runs, 0);
  EXPECT_EQ(call("POST", kUpnpRunPath, {}, false).status, 401);

  ASSERT_NO_FATAL_FAILURE(change_settings([](open_nap_settings::OpenNapSettings& s) {
    s.upnp_enabled = true;
    s.endpoints = endpoints({1, 2, 3, 4, 5, 6, 7, 8, 9});
  }));
  const AdminResponse nine = call("POST", kUpnpRunPath);
  ASSERT_EQ(nine.status, 200) << nine.body;
  std::string rows;
  for (int port = 1; port <= 8; ++port) {
    rows += std::string(rows.empty() ? "" : ",") + R"({"port":)" + std::to_string(port) +
            R"(,"mapping":"no_gateway","routerAddress":null,"reachability":")" +
            (port <= 5 ? "probe_failed" : "not_checked") + "\"}";
  }
  EXPECT_EQ(nine.body, R"({"results":[)" + rows + "]}");

  // One port on both wildcards maps once.
  ASSERT_NO_FATAL_FAILURE(change_settings([](open_nap_settings::OpenNapSettings& s) {
    s.endpoints = endpoints({8888});
    s.endpoints.push_back({*bans::parse_ip_address("::"), 8888});
  }));
  EXPECT_EQ(call("POST", kUpnpRunPath).body,
            R"({"results":[{"port":8888,"mapping":"no_gateway","routerAddress":null,"reachability":"probe_failed"}]})");
}

TEST_F(OutwardRoutesTest, TheUpnpRunShowsTheRouterBehindANatAndOffersThePublicAddress) {
  ASSERT_NO_FATAL_FAILURE(change_settings([](open_nap_settings::OpenNapSettings& s) {
    s.upnp_enabled = true;
    s.endpoints = endpoints({8888, 7777});
  }));
  gateway = [](const std::vector<std::uint16_t>&) {
    return upnp::PortOutcomes{
        {8888, upnp::PortMappingOutcome{upnp::OutcomeKind::Mapped, upnp::Ipv4{1, 2, 3, 4}, {}}},
        {7777, upnp::PortMappingOutcome{upnp::OutcomeKind::MappedBehindNat, upnp::Ipv4{10, 0, 0, 1}, {}}}};
  };
  EXPECT_EQ(call("POST", kUpnpRunPath).body,
            R"({"results":[{"port":8888,"mapping":"mapped","routerAddress":null,"reachability":"probe_failed"},)"
            R"({"port":7777,"mapping":"mapped_behind_nat","routerAddress":"10.0.0.1","reachability":"probe_failed"}]})");
  EXPECT_EQ(state.external->upnp_reported.load(), external_address::ipv4_cell({1, 2, 3, 4}));
}

TEST_F(OutwardRoutesTest, PortVerificationKeepsOneRowPerDistinctPort) {
  ASSERT_NO_FATAL_FAILURE(change_settings([](open_nap_settings::OpenNapSettings& s) { s.endpoints = endpoints({8888}); }));
  const std::string service_text = R"({"service":")" + external_address::dynvale_api_base() + "\",";
  const struct {
    std::string name;
    std::string body;
    bool redirect;
    int status;
    std::string expected;
  } cases[] = {
      {"zero and a repeat dropped", R"({"ports":[0,8888,8888,7777]})", false, 200,
       service_text + R"("results":[{"port":8888,"result":"probe_failed"},{"port":7777,"result":"probe_failed"}]})"},
      {"no ports: the listener ports", "{}", false, 200,
       service_text + R"("results":[{"port":8888,"result":"probe_failed"}]})"},
      {"the redirect ports follow while redirect is on", "[]", true, 200,
       service_text + R"("results":[{"port":8888,"result":"probe_failed"},{"port":8875,"result":"probe_failed"},)"
                      R"({"port":8876,"result":"probe_failed"}]})"},
      {"a port past 65535", R"({"ports":[65536]})", false, 422, "ports[0]: invalid value"},
      {"an unknown key", R"({"ports":[],"x":1})", false, 422, "unknown field `x`, expected `ports`"},
      {"null ports", R"({"ports":null})", false, 422, "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_link_persistence::ServerLinkSettings links;
    links.redirect_enabled = c.redirect;
    links.meta_ports = {8875, 8876};
    ASSERT_TRUE(server_link_persistence::store_server_link_settings(*database, links, nullptr));
    const AdminResponse reply = call("POST", kPortVerificationPath, c.body);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, c.expected);
    } else {
      EXPECT_NE(reply.body.find(c.expected), std::string::npos) << reply.body;
    }
  }
  EXPECT_EQ(call("POST", kPortVerificationPath, "{}", false).status, 401);
}

TEST_F(OutwardRoutesTest, TheExternalAddressReportFollowsTheDetection) {
  ASSERT_NO_FATAL_FAILURE(change_settings([](open_nap_settings::OpenNapSettings& s) {
    s.endpoints = endpoints({8888});
    s.listen_ipv6 = false;
  }));
  const std::string service_text = R"({"service":")" + external_address::dynvale_api_base() + "\",";
  EXPECT_EQ(call("GET", kExternalAddressPath).body,
            service_text + R"("address":null,"status":"not_yet","source":null,"ipv6":null,)"
                           R"("ipv6State":"not_listening","ipv6Observed":null,"ipv6ObservedState":"not_yet",)"
                           R"("ipv6Mismatch":false})");
  // A failed lookup with the gateway's address in place; no IPv6 route to the service.
  state.external->last_lookup.store(static_cast<std::uint8_t>(external_address::LookupState::Failed));
  (void)external_address::offer_upnp_external_address(*state.external, {1, 2, 3, 4});
  (void)state.observed->exchange(local_ipv6::Ipv6ProbeResult::no_route());
  EXPECT_EQ(call("GET", kExternalAddressPath).body,
            service_text + R"("address":"1.2.3.4","status":"failed","source":"upnp","ipv6":null,)"
                           R"("ipv6State":"not_listening","ipv6Observed":null,"ipv6ObservedState":"unreachable",)"
                           R"("ipv6Mismatch":false})");
  EXPECT_EQ(call("GET", kExternalAddressPath, {}, false).status, 401);
}

TEST_F(OutwardRoutesTest, TheUpdateNoticeShowsTheReleaseFound) {
  EXPECT_EQ(call("GET", kUpdateNoticePath).body, R"({"currentVersion":"1.1.6","available":null})");
  update_check::publish_available_update(
      *state.update, update_check::AvailableRelease{"1.2.0", "2027-01-01", "https://k.example/r", "ab", "<b>x</b>"});
  EXPECT_EQ(call("GET", kUpdateNoticePath).body,
            R"({"currentVersion":"1.1.6","available":{"version":"1.2.0","released":"2027-01-01",)"
            R"("url":"https://k.example/r","sha256":"ab","notes":"<b>x</b>"}})");
  EXPECT_EQ(call("GET", kUpdateNoticePath, {}, false).status, 401);
}

TEST_F(OutwardRoutesTest, TheCertificateStatusReadsTheInstalledSource) {
  EXPECT_EQ(call("GET", kCertificateStatusPath).body, R"({"state":"not_ready","certificate":null})");
  control->slots().open_nap_tls_runtime.install(std::make_shared<open_nap_tls::ClientTlsCertificateSource>(
      false, std::make_shared<open_nap_tls::ClientTlsCertificateState>(std::nullopt)));
  EXPECT_EQ(call("GET", kCertificateStatusPath).body, R"({"state":"disabled","certificate":null})");
  EXPECT_EQ(call("GET", kCertificateStatusPath, {}, false).status, 401);
  EXPECT_EQ(call("PUT", kCertificateStatusPath).status, 405);
}

TEST_F(OutwardRoutesTest, AVerificationInProgressLeavesASettingsReadAnswered) {
  {
    std::lock_guard lock(dynvale->mutex);
    dynvale->hold = true;
  }
  AdminResponse verification;
  std::thread running([&] { verification = call("POST", kPortVerificationPath, R"({"ports":[8888]})"); });
  {
    std::unique_lock lock(dynvale->mutex);
    ASSERT_TRUE(dynvale->changed.wait_for(lock, std::chrono::seconds(10), [&] { return dynvale->probing; }));
  }
  // The probe holds its blocking-pool thread until it is released below, so a read queued behind
  // it would never finish; answering at all shows the one io thread stayed free. The bound is only
  // there to fail rather than hang, and is generous for a loaded machine.
  const auto started = std::chrono::steady_clock::now();
  const AdminResponse read = call("GET", admin_settings_families::kRouteUpnp);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_LT(took, std::chrono::seconds(5));
  {
    std::lock_guard lock(dynvale->mutex);
    dynvale->hold = false;
  }
  dynvale->changed.notify_all();
  running.join();
  EXPECT_EQ(verification.status, 200) << verification.body;
}

}  // namespace
}  // namespace korvane::admin_reachability
