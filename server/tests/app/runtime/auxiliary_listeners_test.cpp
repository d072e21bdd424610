// The auxiliary listeners: which meta ports a settings record opens, the already-served lines a
// start writes, and the supervisor starting only what the settings ask for and ending on its stop.

#include "app/runtime/auxiliary_listeners.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_client.hpp"
#include "binary/reserved_port.hpp"
#include "rt/runtime/blocking.hpp"
#include "settings/control/full_settings_record.hpp"
#include "rt/runtime/runtime.hpp"
#include "settings/record/settings_construction.hpp"
#include "state/context/context_construction.hpp"

namespace korvane::runtime_bootstrap {
namespace {

using open_nap_settings::ListenerEndpoint;

bans::IpAddress ip(std::string_view text) { return *bans::parse_ip_address(text); }

open_nap_settings::OpenNapSettings client_settings(std::vector<ListenerEndpoint> endpoints, bool listen_ipv6 = false) {
  auto settings = open_nap_settings::default_open_nap_settings("nap.example");
  EXPECT_TRUE(settings.has_value());
  settings->endpoints = std::move(endpoints);
  settings->listen_ipv6 = listen_ipv6;
  settings->enable_trap_port = false;
  return *settings;
}

TEST(PlanMetaPorts, FromTheRedirectSettingsAndTheClientPorts) {
  struct Case {
    const char* name;
    bool redirect;
    std::vector<std::uint16_t> meta_ports;
    std::vector<std::uint16_t> trap_ports;
    bool listen_ipv6;
    std::optional<MetaPortPlan> plan;
  };
  const std::vector<bans::IpAddress> v4{ip("0.0.0.0")};
  const std::vector<bans::IpAddress> both{ip("0.0.0.0"), ip("::")};
  const Case cases[] = {
      {"redirection off opens nothing", false, {8875}, {}, false, std::nullopt},
      {"one meta port beside the client port", true, {8875}, {}, false,
       MetaPortPlan{v4, {8875}, {}, "nap.example", 8888}},
      {"a client port among them is only logged", true, {8888, 8875}, {}, false,
       MetaPortPlan{v4, {8875}, {8888}, "nap.example", 8888}},
      {"only client ports: nothing", true, {8888}, {}, false, std::nullopt},
      {"a trap port serves a meta port too", true, {7777, 8875}, {7777}, false,
       MetaPortPlan{v4, {8875}, {7777}, "nap.example", 8888}},
      {"repeats are kept", true, {8875, 8888, 8875}, {}, false,
       MetaPortPlan{v4, {8875, 8875}, {8888}, "nap.example", 8888}},
      {"every listener address, the IPv6 wildcard included", true, {18875}, {}, true,
       MetaPortPlan{both, {18875}, {}, "nap.example", 8888}},
      {"no meta port at all", true, {}, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = client_settings({{ip("0.0.0.0"), 8888}}, c.listen_ipv6);
    settings.enable_trap_port = !c.trap_ports.empty();
    settings.trap_ports = c.trap_ports;
    server_link_persistence::ServerLinkSettings links;
    links.redirect_enabled = c.redirect;
    links.meta_ports = c.meta_ports;
    EXPECT_EQ(plan_meta_ports(settings, links), c.plan);
  }
  // Without a configured endpoint the advertised client port is 0.
  server_link_persistence::ServerLinkSettings links;
  links.redirect_enabled = true;
  const auto none = plan_meta_ports(client_settings({}), links);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->client_port, 0);
  EXPECT_TRUE(none->addresses.empty());
}

// Whether something accepts TCP connections on 127.0.0.1 at the port.
bool accepts_on(std::uint16_t port) {
  const int fd = test_helpers::connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class AuxiliaryListenersTest : public ::testing::Test {
 protected:
  // The supervisor over the settings, running until the test stops it.
  void start(open_nap_settings::OpenNapSettings settings, server_link_persistence::ServerLinkSettings links) {
    context.settings = std::make_shared<const open_nap_settings::OpenNapSettings>(std::move(settings));
    context.server_link_settings = std::make_shared<const server_link_persistence::ServerLinkSettings>(std::move(links));
    auto [sender, receiver] = rt::watch::channel<bool>(false);
    stop.emplace(std::move(sender));
    supervisor = rt::spawn(runtime.executor(), run_auxiliary_listeners(context, SessionAdmission{}, nullptr,
                                                                       std::move(receiver)));
  }

  void stop_and_join() {
    (void)stop->send(true);
    auto joined = rt::block_on(runtime, supervisor.join());
    EXPECT_TRUE(joined.has_value());
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  SessionRuntimeContext context = *new_session_runtime_context(
      SessionRuntimeContextInputs{.server_name = "nap.example", .frame_limit = 2048});
  std::optional<rt::watch::Sender<bool>> stop;
  rt::JoinHandle<void> supervisor;
  // Loopback ports held for the test: the client port and two for the listeners it asks for.
  const test_helpers::ReservedPort client_port_held;
  const test_helpers::ReservedPort first_port_held;
  const test_helpers::ReservedPort second_port_held;
};

// Polls until the state holds, for up to ten seconds.
bool comes_to(const std::function<bool()>& state) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    ::usleep(20'000);
  }
  return true;
}

TEST_F(AuxiliaryListenersTest, OpensTheReportAndTheMetaPortsOnlyWhenAskedAndClosesThemOnTheStop) {
  const std::uint16_t client_port = client_port_held.port();
  const std::uint16_t report_port = first_port_held.port();
  const std::uint16_t meta_port = second_port_held.port();
  auto settings = client_settings({{ip("127.0.0.1"), client_port}});
  settings.extended_report_port = report_port;
  server_link_persistence::ServerLinkSettings links;
  links.meta_ports = {meta_port};

  // Both off: nothing listens, and the supervisor still ends on its stop.
  start(settings, links);
  ::usleep(200'000);
  EXPECT_FALSE(accepts_on(report_port));
  EXPECT_FALSE(accepts_on(meta_port));
  stop_and_join();

  settings.extended_report_enabled = true;
  links.redirect_enabled = true;
  start(settings, links);
  EXPECT_TRUE(comes_to([&] { return accepts_on(report_port) && accepts_on(meta_port); }));
  stop_and_join();
  EXPECT_FALSE(accepts_on(report_port));
  EXPECT_FALSE(accepts_on(meta_port));
}

TEST_F(AuxiliaryListenersTest, FollowsTheSavedSettingsWithoutARestart) {
  const std::uint16_t client_port = client_port_held.port();
  const std::uint16_t report_port = first_port_held.port();
  const std::uint16_t moved_port = second_port_held.port();
  auto settings = client_settings({{ip("127.0.0.1"), client_port}});
  settings.extended_report_port = report_port;
  context.full_settings = std::make_shared<open_nap_settings::FullSettingsRecord>(
      std::make_shared<const open_nap_settings::OpenNapSettings>(settings));
  start(settings, {});
  ::usleep(200'000);
  EXPECT_FALSE(accepts_on(report_port));

  settings.extended_report_enabled = true;
  context.full_settings->accept(settings);
  EXPECT_TRUE(comes_to([&] { return accepts_on(report_port); }));
  // A save that changes nothing the plan reads keeps the set; a new port replaces it.
  settings.max_sessions += 1;
  context.full_settings->accept(settings);
  ::usleep(2'500'000);
  EXPECT_TRUE(accepts_on(report_port));
  settings.extended_report_port = moved_port;
  context.full_settings->accept(settings);
  EXPECT_TRUE(comes_to([&] { return accepts_on(moved_port) && !accepts_on(report_port); }));
  stop_and_join();
  EXPECT_FALSE(accepts_on(moved_port));
}

TEST_F(AuxiliaryListenersTest, AlreadyServedMetaPortsAreLoggedOneLineEach) {
  MetaPortPlan plan{{ip("127.0.0.1")}, {first_port_held.port()}, {8888, 7777}, "nap.example", 8888};
  std::vector<std::string> lines;
  auto set = start_meta_ports(runtime.executor(), context, plan, [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_META_PORT_DEGRADED error_id=port-already-served port=8888",
                                             "KORVANE_META_PORT_DEGRADED error_id=port-already-served port=7777"}));
  EXPECT_EQ(set.tasks.size(), 1u);
  rt::block_on(runtime, stop_listener_set(std::move(set)));
}

}  // namespace
}  // namespace korvane::runtime_bootstrap
