// The start-up binding of the administration listener and the per-connection choice between
// plain HTTP, TLS and refusal.

#include "admin/listener/lifecycle/admin_bind.hpp"

#include <gtest/gtest.h>

#include "admin/listener/lifecycle/admin_listener.hpp"
#include "admin/listener/https/admin_tls_config.hpp"
#include "admin_test_support.hpp"

namespace korvane::admin_lifecycle {
namespace {

using test::socket_address;

TEST(AdminBindTest, StartUpBindingFollowsThePolicy) {
  // Held for the whole table: every case binds this port again.
  const test::ReservedPort held;
  const std::uint16_t port = held.port();
  const std::string p = std::to_string(port);
  struct Case {
    std::string name;
    std::string requested;
    AdminAccessExposure exposure;
    bool no_usable_administrator;
    bool occupy_loopback_port;
    std::string bound;  // "" means 127.0.0.1 with a port the system chose
    std::string error_id;  // "" means no line
  };
  const std::vector<Case> cases{
      {"loopback as requested", "127.0.0.1:" + p, AdminAccessExposure::Loopback, false, false, "127.0.0.1:" + p, ""},
      {"outside address without an open policy", "0.0.0.0:" + p, AdminAccessExposure::Loopback, false, false,
       "127.0.0.1:" + p, "admin_external_policy_rejected"},
      {"external policy without a usable administrator", "0.0.0.0:" + p, AdminAccessExposure::Loopback, true, false,
       "127.0.0.1:" + p, "admin_no_usable_administrator"},
      {"loopback requested without a usable administrator", "127.0.0.1:" + p, AdminAccessExposure::Loopback, true,
       false, "127.0.0.1:" + p, "admin_no_usable_administrator"},
      {"lan binds the outside address", "0.0.0.0:" + p, AdminAccessExposure::Lan, false, false, "0.0.0.0:" + p, ""},
      {"requested port taken", "127.0.0.1:" + p, AdminAccessExposure::Loopback, false, true, "",
       "admin_requested_bind_failed"},
      {"substitute port taken keeps the policy's id", "0.0.0.0:" + p, AdminAccessExposure::Loopback, false, true, "",
       "admin_external_policy_rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::BusyPort> busy;
    if (c.occupy_loopback_port) busy.emplace("127.0.0.1", port);
    std::vector<std::string> lines;
    const auto requested = *bans::parse_ip_address(c.requested.substr(0, c.requested.find(':')));
    auto bound = bind_admin_listener(AdminSocketAddress{requested, port},
                                     AdminAccessDecision{false, c.exposure, c.no_usable_administrator},
                                     [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(bound.has_value());
    const std::string bound_text = admin_http::to_text(bound->local_address());
    if (c.bound.empty()) {
      EXPECT_TRUE(bound_text.starts_with("127.0.0.1:"));
      EXPECT_NE(bound->local_address().port, port);
      EXPECT_NE(bound->local_address().port, 0);
    } else {
      EXPECT_EQ(bound_text, c.bound);
    }
    if (c.error_id.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], R"({"canonicalOrigin":"http://)" + bound_text + R"(","errorId":")" + c.error_id +
                              R"(","manualRetry":true,"recoveryAddress":")" + bound_text +
                              R"(","requestedAddress":")" + c.requested +
                              R"(","stage":"bind-admin","state":"degraded"})");
    }
  }
}

TEST(AdminBindTest, BindErrorCarriesTheRecoveryHint) {
  const AdminServerError error = bind_error(recovery_address(), std::error_code(EADDRINUSE, std::system_category()));
  const auto& bind = std::get<AdminServerError::Bind>(error.cause);
  EXPECT_EQ(bind.address, "127.0.0.1:0");
  EXPECT_EQ(bind.recovery, "Choose an unused loopback port or stop the process currently using this address.");
  EXPECT_TRUE(error.message().starts_with("failed to bind administration listener at 127.0.0.1:0: "));
}

TEST(AdminConnectionRouteTest, ExposureAndHttpsStateDecide) {
  using Route = AdminConnectionRoute;
  const auto outside = *bans::parse_ip_address("192.0.2.7");
  const auto loopback = *bans::parse_ip_address("127.0.0.9");
  const auto mapped_loopback = *bans::parse_ip_address("::ffff:127.0.0.1");
  const auto mapped_outside = *bans::parse_ip_address("::ffff:192.0.2.7");
  const auto v6_loopback = *bans::parse_ip_address("::1");
  const std::int64_t now = 1'800'000'000;
  const admin_https::AdminHttpsSnapshot usable{false, true, test::installed_set({now - 5, now + 5})};
  ASSERT_NE(usable.installed, nullptr);
  auto unreadable = usable;
  unreadable.unreadable = true;
  auto disabled = usable;
  disabled.enabled = false;
  auto no_certificates = usable;
  no_certificates.installed.reset();
  auto expired = usable;
  expired.installed = test::installed_set({now - 5, now});
  auto unreadable_and_disabled = disabled;
  unreadable_and_disabled.unreadable = true;
  auto without_configuration = std::make_shared<admin_https::InstalledCertificateSet>(*usable.installed);
  without_configuration->tls_config.reset();
  auto no_configuration = usable;
  no_configuration.installed = without_configuration;

  struct Case {
    std::string name;
    AdminAccessExposure exposure;
    bans::IpAddress peer;
    admin_https::AdminHttpsSnapshot https;
    Route route;
  };
  const std::vector<Case> cases{
      {"lan ignores the https state", AdminAccessExposure::Lan, outside, unreadable, Route::Plain},
      {"loopback exposure", AdminAccessExposure::Loopback, outside, usable, Route::Plain},
      {"external, loopback peer", AdminAccessExposure::External, loopback, usable, Route::Plain},
      {"external, mapped loopback peer", AdminAccessExposure::External, mapped_loopback, usable, Route::Plain},
      {"external, ::1", AdminAccessExposure::External, v6_loopback, usable, Route::Plain},
      {"external, usable certificate", AdminAccessExposure::External, outside, usable, Route::Tls},
      {"external, mapped outside peer", AdminAccessExposure::External, mapped_outside, usable, Route::Tls},
      {"unreadable state closes", AdminAccessExposure::External, outside, unreadable, Route::Close},
      {"unreadable wins over disabled", AdminAccessExposure::External, outside, unreadable_and_disabled, Route::Close},
      {"https off serves plain", AdminAccessExposure::External, outside, disabled, Route::Plain},
      {"no certificate set closes", AdminAccessExposure::External, outside, no_certificates, Route::Close},
      {"expiry not after now closes", AdminAccessExposure::External, outside, expired, Route::Close},
      {"no TLS configuration closes", AdminAccessExposure::External, outside, no_configuration, Route::Close},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_admin_connection(c.exposure, c.peer, c.https, now), c.route);
  }
}

}  // namespace
}  // namespace korvane::admin_lifecycle
