#pragma once
// The admin routes that look outward from the server, beside the server-name check: the update
// notice, the external address report, the client TLS certificate status, the UPnP run and the
// port verification. Each takes the administrator the authentication layer admitted (a bare 401
// without one). The two runs hold one blocking-pool thread each while they contact the gateway
// and the Dynvale service; the request task only awaits them. Only the runs change anything:
// the gateway's mappings, and the detected external address.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "admin/listener/http/router.hpp"
#include "base/json/writer.hpp"
#include "network/dynvale_link/dynvale_handle.hpp"
#include "network/external_address/detected_address.hpp"
#include "network/local_ipv6/ipv6_observation.hpp"
#include "network/local_ipv6/local_ipv6.hpp"
#include "network/update_check/available_update.hpp"
#include "network/upnp/mapping_outcome.hpp"
#include "settings/control/open_nap_settings_control.hpp"

namespace korvane::admin_reachability {

inline constexpr std::string_view kUpdateNoticePath = "/api/v1/admin/update-notice";
inline constexpr std::string_view kExternalAddressPath = "/api/v1/admin/external-address";
inline constexpr std::string_view kCertificateStatusPath = "/api/v1/admin/settings/open-nap-tls/certificate";
inline constexpr std::string_view kUpnpRunPath = "/api/v1/admin/settings/upnp/run";
inline constexpr std::string_view kPortVerificationPath = "/api/v1/admin/port-verification";

// One mapping run of the ports on the gateway (blocking), as the UPnP procedures give it.
using UpnpMappingRun = std::function<upnp::PortOutcomes(const std::vector<std::uint16_t>&)>;
// The gateway found on the network through the real transports.
UpnpMappingRun network_upnp_mapping_run();

// What the routes read and act on. `observed` may be null (no IPv6 observation is made then).
struct OutwardState {
  std::shared_ptr<const open_nap_settings::OpenNapSettingsControl> control;
  external_address::DetectedExternalAddress external;
  std::shared_ptr<local_ipv6::LocalIpv6> local;
  std::shared_ptr<local_ipv6::StoredIpv6Probe> observed;
  std::shared_ptr<update_check::AvailableUpdateSlot> update;
  std::shared_ptr<dynvale_link::Dynvale> dynvale;
  UpnpMappingRun upnp;
};

// GET: {"currentVersion":..., "available": null or the release found}.
admin_http::AdminService update_notice_route(std::shared_ptr<update_check::AvailableUpdateSlot> update);
// GET: the detected IPv4 address and the IPv6 picture; always 200.
admin_http::AdminService external_address_route(OutwardState state);
// GET: {"state":..., "certificate": null or {kind, fingerprint, notAfter}}; always 200.
admin_http::AdminService certificate_status_route(std::shared_ptr<const open_nap_settings::OpenNapSettingsControl> control);
// POST: 409 "upnp_disabled" while UPnP is off; otherwise the mapping of the client listener ports
// and their reachability, {"results":[...]}; 503 "upnp_settings_unavailable".
admin_http::AdminService upnp_run_route(OutwardState state);
// POST with a PortVerificationRequest: {"service":..., "results":[...]}; 503
// "port_verification_unavailable".
admin_http::AdminService port_verification_route(OutwardState state);

// 200 with the writer's text (500 should it not be JSON).
admin_http::AdminResponse finish_json_reply(json::Writer& writer);

// Every route above, for the admin router to merge.
admin_http::Router outward_router(OutwardState state);

}  // namespace korvane::admin_reachability
