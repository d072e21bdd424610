#include "network/upnp/upnp_messages.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "ascii_case.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::upnp {
namespace {

constexpr std::string_view kMessageHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";
constexpr std::array<std::string_view, 2> kMappingServiceSuffixes = {
    "service:WANIPConnection:1", "service:WANPPPConnection:1"};
constexpr std::string_view kEnvelopeStart =
    "<?xml version=\"1.0\"?>\r\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
constexpr std::string_view kEnvelopeEnd = "</s:Body></s:Envelope>\r\n";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The text of the first element `name` at or after `from` (its start tag may carry
// attributes), and the offset just past its end tag.
struct Element {
  std::string_view text;
  std::size_t end = 0;
};

std::optional<Element> find_element(std::string_view xml, std::string_view name,
                                    std::size_t from = 0) {
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  for (auto start = xml.find(open, from); start != std::string_view::npos;
       start = xml.find(open, start + 1)) {
    const auto after = start + open.size();
    if (after >= xml.size() || (xml[after] != '>' && !is_space(xml[after]))) continue;
    const auto content = xml.find('>', after);
    if (content == std::string_view::npos) return std::nullopt;
    const auto end = xml.find(close, content + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return Element{xml.substr(content + 1, end - content - 1), end + close.size()};
  }
  return std::nullopt;
}

std::string xml_unescape(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i).starts_with(entity)) {
        out.push_back(c);
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The control URL resolved against the description's URL.
std::string resolve_url(std::string_view base, std::string_view reference) {
  if (reference.starts_with(kMessageHttpScheme) || reference.starts_with(kHttpsScheme)) {
    return std::string(reference);
  }
  const auto scheme_end = base.find("://");
  const auto authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto path_start = std::min(base.find('/', authority_start), base.size());
  const auto origin = base.substr(0, path_start);
  if (reference.starts_with('/')) return std::string(origin) + std::string(reference);
  auto path = base.substr(path_start);
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  const auto last_slash = path.rfind('/');
  const auto directory = last_slash == std::string_view::npos ? std::string_view("/")
                                                              : path.substr(0, last_slash + 1);
  return std::string(origin) + std::string(directory) + std::string(reference);
}

// The text up to the first of `stops` (all of it when there is none).
std::string_view authority_of(std::string_view after_scheme, std::string_view stops) {
  return after_scheme.substr(0, std::min(after_scheme.find_first_of(stops), after_scheme.size()));
}

std::string soap_action(std::string_view service_type, std::string_view action) {
  return "\"" + std::string(service_type) + "#" + std::string(action) + "\"";
}

std::string soap_envelope(std::string_view service_type, std::string_view action,
                          std::string_view arguments) {
  std::string body(kEnvelopeStart);
  body += "<u:" + std::string(action) + " xmlns:u=\"" + std::string(service_type) + "\">";
  body += arguments;
  body += "</u:" + std::string(action) + ">";
  body += kEnvelopeEnd;
  return body;
}

std::string argument_element(std::string_view name, std::string_view value) {
  return "<" + std::string(name) + ">" + std::string(value) + "</" + std::string(name) + ">";
}

}  // namespace

std::string format_search_request(std::string_view search_target) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: " + std::string(kSsdpAddress) + ":" +
         std::to_string(kSsdpPort) + "\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: " +
         std::string(search_target) + "\r\n\r\n";
}

std::optional<std::string> ssdp_location(std::string_view response) {
  while (!response.empty()) {
    const auto end = std::min(response.find('\n'), response.size());
    auto line = response.substr(0, end);
    response.remove_prefix(std::min(end + 1, response.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (encoding::equal_ignoring_ascii_case(trim(line.substr(0, colon)), "LOCATION")) {
      return std::string(trim(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

std::optional<PortMappingService> find_port_mapping_service(std::string_view description,
                                                            std::string_view description_url) {
  if (!description_url.starts_with(kMessageHttpScheme)) return std::nullopt;
  const auto location_authority = authority_of(description_url.substr(kMessageHttpScheme.size()), "/");
  std::optional<PortMappingService> ppp;
  std::size_t from = 0;
  while (const auto service = find_element(description, "service", from)) {
    from = service->end;
    const auto type = find_element(service->text, "serviceType");
    const auto control = find_element(service->text, "controlURL");
    if (!type || !control) continue;
    const auto service_type = xml_unescape(trim(type->text));
    const bool ip = std::string_view(service_type).ends_with(kMappingServiceSuffixes[0]);
    const bool mapping = ip || std::string_view(service_type).ends_with(kMappingServiceSuffixes[1]);
    if (!mapping) continue;
    auto control_url = resolve_url(description_url, xml_unescape(trim(control->text)));
    // The control point must be the device that described it: a description cannot send the
    // SOAP requests to another host or port.
    if (!std::string_view(control_url).starts_with(kMessageHttpScheme) ||
        !encoding::equal_ignoring_ascii_case(
            authority_of(std::string_view(control_url).substr(kMessageHttpScheme.size()), "/?#"), location_authority)) {
      continue;
    }
    PortMappingService found{std::move(control_url), service_type};
    if (ip) return found;
    if (!ppp) ppp = std::move(found);
  }
  return ppp;
}

std::string url_host(std::string_view after_scheme) {
  auto host = authority_of(after_scheme, "/?#");
  const auto colon = host.rfind(':');
  if (colon != std::string_view::npos && colon + 1 < host.size() &&
      std::all_of(host.begin() + static_cast<std::ptrdiff_t>(colon) + 1, host.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    const auto before = host.substr(0, colon);
    if (before.ends_with(']') || before.find(':') == std::string_view::npos) host = before;
  }
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return std::string(host);
}

bool is_local_gateway_url(std::string_view url) {
  if (url.size() < 7 || !url.starts_with(kMessageHttpScheme)) return false;
  const auto host = url_host(url.substr(kMessageHttpScheme.size()));
  if (const auto v4 = bans::parse_ipv4_dotted_quad(host)) {
    const auto a = v4->bytes[0];
    const auto b = v4->bytes[1];
    return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168);
  }
  if (const auto v6 = bans::parse_ipv6_address(host)) {
    const auto& bytes = v6->bytes;
    const bool loopback = std::all_of(bytes.begin(), bytes.end() - 1, [](auto x) { return x == 0; }) && bytes[15] == 1;
    return (bytes[0] == 0xfe && (bytes[1] & 0xC0) == 0x80) || (bytes[0] & 0xFE) == 0xfc || loopback;
  }
  return false;
}

bool is_loopback_gateway_url(std::string_view url) {
  if (!url.starts_with(kMessageHttpScheme)) return false;
  const auto host = url_host(url.substr(kMessageHttpScheme.size()));
  return is_loopback_address(host);
}

bool is_loopback_address(std::string_view address) {
  if (const auto v4 = bans::parse_ipv4_dotted_quad(address)) return v4->bytes[0] == 127;
  if (const auto v6 = bans::parse_ipv6_address(address)) {
    return std::all_of(v6->bytes.begin(), v6->bytes.end() - 1, [](auto x) { return x == 0; }) && v6->bytes[15] == 1;
  }
  return false;
}

SoapRequest build_add_port_mapping_request(std::string_view control_url,
                                           std::string_view service_type,
                                           std::uint16_t external_port,
                                           std::uint16_t internal_port,
                                           std::string_view internal_client,
                                           std::string_view description,
                                           std::uint32_t lease_seconds) {
  const std::string arguments =
      argument_element("NewRemoteHost", "") +
      argument_element("NewExternalPort", std::to_string(external_port)) +
      argument_element("NewProtocol", "TCP") +
      argument_element("NewInternalPort", std::to_string(internal_port)) +
      argument_element("NewInternalClient", internal_client) +
      argument_element("NewEnabled", "1") +
      argument_element("NewPortMappingDescription", xml_escape(description)) +
      argument_element("NewLeaseDuration", std::to_string(lease_seconds));
  return SoapRequest{std::string(control_url), soap_action(service_type, "AddPortMapping"),
                     soap_envelope(service_type, "AddPortMapping", arguments)};
}

SoapRequest build_delete_port_mapping_request(std::string_view control_url,
                                              std::string_view service_type,
                                              std::uint16_t external_port) {
  const std::string arguments =
      argument_element("NewRemoteHost", "") +
      argument_element("NewExternalPort", std::to_string(external_port)) +
      argument_element("NewProtocol", "TCP");
  return SoapRequest{std::string(control_url), soap_action(service_type, "DeletePortMapping"),
                     soap_envelope(service_type, "DeletePortMapping", arguments)};
}

SoapRequest build_get_external_ip_request(std::string_view control_url, std::string_view service_type) {
  return SoapRequest{std::string(control_url), soap_action(service_type, "GetExternalIPAddress"),
                     soap_envelope(service_type, "GetExternalIPAddress", "")};
}

std::optional<std::string> external_ip_text(std::string_view body) {
  const auto element = find_element(body, "NewExternalIPAddress");
  if (!element) return std::nullopt;
  return std::string(trim(element->text));
}

std::optional<UpnpError> classify_upnp_error(std::string_view body) {
  const auto element = find_element(body, "errorCode");
  if (!element) return std::nullopt;
  auto text = trim(element->text);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      value > 0xFFFF || text.front() == '-') {
    return std::nullopt;
  }
  const auto code = static_cast<std::uint16_t>(value);
  if (code == kUpnpConflictInMappingEntry) return UpnpError{UpnpErrorKind::Conflict, code};
  if (code == kUpnpOnlyPermanentLeasesSupported) {
    return UpnpError{UpnpErrorKind::OnlyPermanentLeases, code};
  }
  return UpnpError{UpnpErrorKind::Other, code};
}

}  // namespace korvane::upnp
