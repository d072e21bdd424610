#pragma once
// What the extended report serves, decided from the settings when the service starts: the
// wildcard socket addresses to listen on, the name and port shown for this server, and whether small
// servers and hubs are hidden. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/record/open_nap_settings.hpp"

namespace korvane::extended_report {

struct ExtendedReportPlan {
  // 0.0.0.0 and, when any client listener address is IPv6, "::", in this order, each with the
  // report port.
  std::vector<open_nap_settings::ListenerEndpoint> addresses;
  std::string local_name;        // the server FQDN with true stats or without a display name
  std::uint16_t local_port = 0;  // the first client endpoint's port; 0 without one
  bool hide = true;              // leave out servers with fewer than 10 slots, and hubs
  friend bool operator==(const ExtendedReportPlan&, const ExtendedReportPlan&) = default;
};

// None when the report is not enabled.
std::optional<ExtendedReportPlan> plan_extended_report(const open_nap_settings::OpenNapSettings& settings);

}  // namespace korvane::extended_report
