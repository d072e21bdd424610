#pragma once
// The texts of a UPnP gateway exchange: the SSDP search request and its LOCATION header, the
// port-mapping service in a device description, the AddPortMapping and DeletePortMapping SOAP
// requests and the errorCode of a SOAP fault. Pure; the port-mapping procedures call them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "network/upnp/transports.hpp"

namespace korvane::upnp {

inline constexpr std::string_view kSsdpAddress = "239.255.255.250";
inline constexpr std::uint16_t kSsdpPort = 1900;

struct PortMappingService {
  std::string control_url;   // absolute, resolved against the description's URL
  std::string service_type;  // e.g. "urn:schemas-upnp-org:service:WANIPConnection:1"

  friend bool operator==(const PortMappingService&, const PortMappingService&) = default;
};

enum class UpnpErrorKind { Conflict, OnlyPermanentLeases, Other };

struct UpnpError {
  UpnpErrorKind kind = UpnpErrorKind::Other;
  std::uint16_t code = 0;

  friend bool operator==(const UpnpError&, const UpnpError&) = default;
};

inline constexpr std::uint16_t kUpnpConflictInMappingEntry = 718;
inline constexpr std::uint16_t kUpnpOnlyPermanentLeasesSupported = 725;
inline constexpr std::uint16_t kUpnpNoSuchEntryInArray = 714;

// "M-SEARCH * HTTP/1.1" with HOST, MAN, MX 2 and ST lines, CR LF ended.
std::string format_search_request(std::string_view search_target);

// The LOCATION header's value (lines split at LF, CR dropped, the name in any case).
std::optional<std::string> ssdp_location(std::string_view response);

// The first WANIPConnection:1 service of a device description, else its first
// WANPPPConnection:1 service; a service whose control URL has another authority than the
// description's URL is skipped.
std::optional<PortMappingService> find_port_mapping_service(std::string_view description,
                                                            std::string_view description_url);

// The host of the part of a URL after "http://": up to "/", "?" or "#", without ":port" and
// without the brackets of an IPv6 literal.
std::string url_host(std::string_view after_scheme);

// An "http://" URL whose host is an IP literal of the local network: 10/8, 127/8,
// 169.254/16, 172.16/12, 192.168/16, fe80::/10, ::1 or fc00::/7. Host names are refused.
bool is_local_gateway_url(std::string_view url);
// An "http://" URL on 127/8 or ::1; such a URL is taken only from a loopback answer.
bool is_loopback_gateway_url(std::string_view url);
bool is_loopback_address(std::string_view address);

SoapRequest build_get_external_ip_request(std::string_view control_url, std::string_view service_type);
// The trimmed text of the reply's NewExternalIPAddress; none without one.
std::optional<std::string> external_ip_text(std::string_view body);

// AddPortMapping: TCP, enabled, the description XML-escaped.
SoapRequest build_add_port_mapping_request(std::string_view control_url,
                                           std::string_view service_type,
                                           std::uint16_t external_port,
                                           std::uint16_t internal_port,
                                           std::string_view internal_client,
                                           std::string_view description,
                                           std::uint32_t lease_seconds);
SoapRequest build_delete_port_mapping_request(std::string_view control_url,
                                              std::string_view service_type,
                                              std::uint16_t external_port);

// None when the body has no errorCode or its trimmed text is not 0 to 65535 ("+" allowed).
std::optional<UpnpError> classify_upnp_error(std::string_view body);

}  // namespace korvane::upnp
