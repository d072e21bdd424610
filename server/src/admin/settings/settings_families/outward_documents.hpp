#pragma once
// The request documents of the families that look outward from the server (extended report,
// update check, UPnP, start-up browser, leech history, local-to-global, server name) and of the
// port verification. UpnpSettingsDocument skips unknown keys; the others refuse them. Each key is
// required unless its member says otherwise; the array form follows the key order. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/ipv4_address.hpp"
#include "base/json/record.hpp"

namespace korvane::admin_settings_families {

struct ExtendedReportSettingsDocument {
  bool enabled = false;
  std::uint16_t port = 0;
  bool hide_small_or_hub = false;
  bool true_stats = false;
};
const json::RecordSpec& record_spec(const ExtendedReportSettingsDocument*);

// `defaultEndpoint` may be given (any value, read over and dropped) so that a reply can be sent
// back as it is; it may be left off the end of the array form.
struct UpdateCheckSettingsDocument {
  bool enabled = false;
  std::string endpoint;
};
const json::RecordSpec& record_spec(const UpdateCheckSettingsDocument*);

struct UpnpSettingsDocument {
  bool enabled = false;
};
const json::RecordSpec& record_spec(const UpnpSettingsDocument*);

struct StartupBrowserSettingsDocument {
  bool enabled = false;
};
const json::RecordSpec& record_spec(const StartupBrowserSettingsDocument*);

struct LeechHistoryDocument {
  bool enabled = false;
};
const json::RecordSpec& record_spec(const LeechHistoryDocument*);

// `externalAddress` absent or null is none; the array form needs both elements.
struct Local2GlobalDocument {
  bool moderator_only = false;
  std::optional<json::Ipv4Address> external_address;
};
const json::RecordSpec& record_spec(const Local2GlobalDocument*);

struct ServerNameDocument {
  std::string server_name;
  std::string display_name;
};
const json::RecordSpec& record_spec(const ServerNameDocument*);

// `ports` absent is the empty list (in both forms).
struct PortVerificationRequest {
  std::vector<std::uint16_t> ports;
};
const json::RecordSpec& record_spec(const PortVerificationRequest*);

}  // namespace korvane::admin_settings_families
