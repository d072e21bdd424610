#include "network/extended_report/report_plan.hpp"

#include <algorithm>

#include "network/client_listener/listener_endpoints.hpp"

namespace korvane::extended_report {

std::optional<ExtendedReportPlan> plan_extended_report(const open_nap_settings::OpenNapSettings& settings) {
  if (!settings.extended_report_enabled) return std::nullopt;
  ExtendedReportPlan plan;
  // The IPv4 wildcard, and the IPv6 one beside it when the client listens on any IPv6 address.
  const auto addresses = open_nap_listener::distinct_listener_addresses(settings.endpoints, settings.listen_ipv6);
  const bool any_ipv6 = std::any_of(addresses.begin(), addresses.end(), [](const bans::IpAddress& address) {
    return address.family == bans::IpAddress::Family::V6;
  });
  plan.addresses.push_back(
      open_nap_settings::ListenerEndpoint{bans::IpAddress{bans::IpAddress::Family::V4, {}}, settings.extended_report_port});
  if (any_ipv6) {
    plan.addresses.push_back(open_nap_settings::ListenerEndpoint{bans::IpAddress{bans::IpAddress::Family::V6, {}},
                                                                 settings.extended_report_port});
  }
  plan.local_name = settings.extended_report_true_stats || settings.display_name.empty() ? settings.server_fqdn
                                                                                          : settings.display_name;
  plan.local_port = settings.endpoints.empty() ? 0 : settings.endpoints.front().port;
  plan.hide = settings.extended_report_hide_small_or_hub;
  return plan;
}

}  // namespace korvane::extended_report
