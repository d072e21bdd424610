#include "network/extended_report/report_plan.hpp"

#include "network/client_listener/listener_endpoints.hpp"

namespace korvane::extended_report {

std::optional<ExtendedReportPlan> plan_extended_report(const open_nap_settings::OpenNapSettings& settings) {
  if (!settings.extended_report_enabled) return std::nullopt;
  ExtendedReportPlan plan;
  for (const auto& address : open_nap_listener::distinct_listener_addresses(settings.endpoints, settings.listen_ipv6)) {
    plan.addresses.push_back(open_nap_settings::ListenerEndpoint{address, settings.extended_report_port});
  }
  plan.local_name = settings.extended_report_true_stats || settings.display_name.empty() ? settings.server_fqdn
                                                                                          : settings.display_name;
  plan.local_port = settings.endpoints.empty() ? 0 : settings.endpoints.front().port;
  plan.hide = settings.extended_report_hide_small_or_hub;
  return plan;
}

}  // namespace korvane::extended_report
