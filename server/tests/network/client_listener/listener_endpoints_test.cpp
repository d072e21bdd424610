// Effective client endpoints, their distinct addresses, socket-address texts and binding.

#include "network/client_listener/listener_endpoints.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "network/client_listener/endpoint_text.hpp"
#include "network/client_listener/listener_socket.hpp"

namespace korvane::open_nap_listener {
namespace {

using bans::IpAddress;

IpAddress ip(std::string_view text) { return *bans::parse_ip_address(text); }
ListenerEndpoint settings_endpoint(std::string_view address, std::uint16_t port) {
  return ListenerEndpoint{ip(address), port};
}

TEST(EffectiveListenerEndpoints, AddAnIpv6WildcardBesideEachIpv4WildcardPortOnce) {
  const std::vector<ListenerEndpoint> configured{
      settings_endpoint("0.0.0.0", 8888), settings_endpoint("192.0.2.1", 7777), settings_endpoint("0.0.0.0", 0),
      settings_endpoint("0.0.0.0", 9999), settings_endpoint("::", 9999),        settings_endpoint("0.0.0.0", 8888)};
  EXPECT_EQ(effective_listener_endpoints(configured, false), configured);
  auto expected = configured;
  expected.push_back(settings_endpoint("::", 8888));
  EXPECT_EQ(effective_listener_endpoints(configured, true), expected);
  EXPECT_EQ(distinct_listener_addresses(configured, true),
            (std::vector<IpAddress>{ip("0.0.0.0"), ip("192.0.2.1"), ip("::")}));
  EXPECT_EQ(distinct_listener_addresses(configured, false), (std::vector<IpAddress>{ip("0.0.0.0"), ip("192.0.2.1"), ip("::")}));
  EXPECT_EQ(distinct_listener_addresses(std::vector<ListenerEndpoint>{settings_endpoint("0.0.0.0", 8888)}, false),
            std::vector<IpAddress>{ip("0.0.0.0")});
}

TEST(ListenerIpv6Status, ThePortOfTheFirstEffectiveIpv6Endpoint) {
  struct Case {
    const char* name;
    std::vector<ListenerEndpoint> endpoints;
    bool listen_ipv6;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"the wildcard added beside an IPv4 wildcard", {settings_endpoint("0.0.0.0", 8888)}, true, 8888},
      {"IPv6 listening off adds none", {settings_endpoint("0.0.0.0", 8888)}, false, std::nullopt},
      {"a configured IPv6 endpoint before the added wildcard",
       {settings_endpoint("0.0.0.0", 8888), settings_endpoint("2001:db8::1", 7777)},
       true,
       7777},
      {"a configured IPv6 endpoint with listening off",
       {settings_endpoint("192.0.2.1", 1), settings_endpoint("::1", 6699)},
       false,
       6699},
      {"only IPv4 addresses that are not wildcards", {settings_endpoint("192.0.2.1", 8888)}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_nap_settings::OpenNapSettings settings;
    settings.endpoints = c.endpoints;
    settings.listen_ipv6 = c.listen_ipv6;
    const auto status = listener_ipv6_status(settings);
    EXPECT_EQ(status.ipv6_port, c.port);
    EXPECT_EQ(status.addresses, distinct_listener_addresses(c.endpoints, c.listen_ipv6));
  }
}

TEST(SocketAddressText, FormsOfBothFamilies) {
  EXPECT_EQ(format_socket_address(ip("192.0.2.10"), 8080), "192.0.2.10:8080");
  EXPECT_EQ(format_socket_address(ip("2001:DB8:0:0:0:0:0:1"), 38080), "[2001:db8::1]:38080");
  EXPECT_EQ(format_socket_address(ip("fe80::1"), 1, 3), "[fe80::1%3]:1");
  EXPECT_EQ(format_socket_address(ip("::ffff:192.0.2.1"), 5), "[::ffff:192.0.2.1]:5");
  EXPECT_EQ(format_ip_address(ip("::")), "::");
}

TEST(BindListenerSocket, BindsCloseOnExecAndRefusesAPortInUse) {
  boost::asio::io_context context;
  auto first = bind_listener_socket(context.get_executor(), settings_endpoint("127.0.0.1", 0));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(first->is_open());
  EXPECT_NE(::fcntl(first->native_handle(), F_GETFD) & FD_CLOEXEC, 0);
  const std::uint16_t port = first->local_endpoint().port();
  auto second = bind_listener_socket(context.get_executor(), settings_endpoint("127.0.0.1", port));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), std::error_code(EADDRINUSE, std::system_category()));
  // IPV6_V6ONLY: the IPv6 wildcard of the same port does not claim the IPv4 one.
  auto v6 = bind_listener_socket(context.get_executor(), settings_endpoint("::", port));
  if (!v6 && v6.error() == std::error_code(EAFNOSUPPORT, std::system_category())) GTEST_SKIP() << "no IPv6";
  ASSERT_TRUE(v6.has_value()) << v6.error().message();
  EXPECT_TRUE(v6->local_endpoint().address().is_v6());
}

}  // namespace
}  // namespace korvane::open_nap_listener
