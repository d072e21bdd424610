#include "network/external_address/detected_address.hpp"

#include <array>
#include <cstdlib>

#include "base/json/record.hpp"
#include "base/json/record_reader.hpp"
#include "unicode_fold.hpp"

namespace korvane::external_address {
namespace {

constexpr std::string_view kBaseVariable = "KORVANE_DYNVALE_API_BASE";
constexpr std::string_view kIpv6BaseVariable = "KORVANE_DYNVALE_IPV6_BASE";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kUserAgent = "Korvane/1.1.6";
constexpr std::string_view kDetectedPrefix = "KORVANE_EXTERNAL_ADDRESS_DETECTED address=";

struct EchoObject {
  std::string ip;
};
const json::RecordSpec& record_spec(const EchoObject*) {
  static constexpr std::array kFields = {json::field<&EchoObject::ip>("ip")};
  static constexpr json::RecordSpec kSpec{"EchoObject", json::UnknownKeys::skip, kFields};
  return kSpec;
}

std::string& base_cell() {
  static std::string base = KORVANE_DYNVALE_API_BASE_DEFAULT;
  return base;
}

std::string& ipv6_base_cell() {
  static std::string base = KORVANE_DYNVALE_IPV6_BASE_DEFAULT;
  return base;
}

// The line and its line feed in one write: another thread's line never lands between them.
void write_line(std::ostream& diagnostics, const std::string& line) {
  diagnostics << line + '\n';
  diagnostics.flush();
}

// The variable's value replaces the cell's when it begins with "https://".
void take_https_variable(std::string_view variable, std::string& cell, std::string_view refusal,
                         std::ostream& diagnostics) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr || *value == '\0') return;
  const std::string given(value);
  if (!given.starts_with(kHttpsPrefix)) {
    write_line(diagnostics, std::string(refusal));
    return;
  }
  cell = given;
}

}  // namespace

const std::string& dynvale_api_base() { return base_cell(); }

void initialize_dynvale_api_base(std::ostream& diagnostics) {
  take_https_variable(kBaseVariable, base_cell(), "KORVANE_DYNVALE_DEGRADED error_id=api-base-not-https", diagnostics);
}

const std::string& dynvale_ipv6_base() { return ipv6_base_cell(); }

void initialize_dynvale_ipv6_base(std::ostream& diagnostics) {
  take_https_variable(kIpv6BaseVariable, ipv6_base_cell(), "KORVANE_DYNVALE_DEGRADED error_id=ipv6-base-not-https",
                      diagnostics);
}

outgoing_http::OutgoingRequest build_ip_lookup_request(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  outgoing_http::OutgoingRequest request;
  request.url = std::string(base) + "/api/ip";
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  return request;
}

std::optional<Ipv4> is_public_ipv4_text(std::string_view text) {
  const auto address = parse_dotted_ipv4(encoding::trim_unicode_space(text));
  if (!address || !is_public_ipv4(*address)) return std::nullopt;
  return address;
}

std::optional<Ipv4> parse_public_ipv4(std::string_view body) {
  if (!encoding::trim_unicode_space(body).starts_with('{')) return is_public_ipv4_text(body);
  auto object = json::read_stored<EchoObject>(body);
  if (!object) return std::nullopt;
  return is_public_ipv4_text(object->ip);
}

std::string LookupFailure::reason() const {
  switch (kind) {
    case LookupFailureKind::Unreachable: return "unreachable";
    case LookupFailureKind::Status: return "status-" + std::to_string(status);
    case LookupFailureKind::Unusable: return "unusable";
  }
  return "unreachable";
}

std::expected<Ipv4, LookupFailure> lookup_external_ipv4(outgoing_http::HttpSender& sender, std::string_view base) {
  auto reply = sender.send(build_ip_lookup_request(base));
  if (!reply) {
    const auto kind = reply.error().kind;
    const bool answered = kind == outgoing_http::OutgoingErrorKind::BodyTooLarge ||
                          kind == outgoing_http::OutgoingErrorKind::NotText;
    return std::unexpected(LookupFailure{answered ? LookupFailureKind::Unusable : LookupFailureKind::Unreachable, 0});
  }
  if (reply->status != 200) return std::unexpected(LookupFailure{LookupFailureKind::Status, reply->status});
  const auto address = parse_public_ipv4(reply->body);
  if (!address) return std::unexpected(LookupFailure{LookupFailureKind::Unusable, 0});
  return *address;
}

UpnpAdoption refresh_external_address(ExternalAddressState& state, outgoing_http::HttpSender& sender,
                                      std::string_view base, std::ostream& diagnostics) {
  const std::uint32_t held = state.current.load();
  auto found = lookup_external_ipv4(sender, base);
  if (found) {
    const std::uint32_t cell = ipv4_cell(*found);
    state.current.store(cell);
    state.source.store(static_cast<std::uint8_t>(AddressSource::IpLookup));
    state.last_lookup.store(static_cast<std::uint8_t>(LookupState::Succeeded));
    if (held != cell) write_line(diagnostics, std::string(kDetectedPrefix) + ipv4_text(*found) + " source=ip-lookup");
    return {};
  }
  state.last_lookup.store(static_cast<std::uint8_t>(LookupState::Failed));
  const auto kept = ipv4_of_cell(held);
  write_line(diagnostics, "KORVANE_EXTERNAL_ADDRESS_UNRESOLVED reason=" + found.error().reason() +
                              " keeping=" + (kept ? ipv4_text(*kept) : std::string("none")));
  const auto upnp = ipv4_of_cell(state.upnp_reported.load());
  if (!upnp) return {};
  const std::uint32_t cell = ipv4_cell(*upnp);
  const bool already = held == cell && state.source.load() == static_cast<std::uint8_t>(AddressSource::Upnp);
  state.current.store(cell);
  state.source.store(static_cast<std::uint8_t>(AddressSource::Upnp));
  if (already) return UpnpAdoption{false, upnp};
  write_line(diagnostics, std::string(kDetectedPrefix) + ipv4_text(*upnp) + " source=upnp");
  return UpnpAdoption{true, upnp};
}

OfferOutcome offer_upnp_external_address(ExternalAddressState& state, const Ipv4& address,
                                         std::ostream& diagnostics) {
  if (!is_public_ipv4(address)) return OfferOutcome{false, address};
  const std::uint32_t cell = ipv4_cell(address);
  state.upnp_reported.store(cell);
  if (state.last_lookup.load() != static_cast<std::uint8_t>(LookupState::Failed)) return OfferOutcome{false, address};
  const bool same = state.current.load() == cell && state.source.load() == static_cast<std::uint8_t>(AddressSource::Upnp);
  // The address before its source, so that a reader never sees the source with another address.
  state.current.store(cell);
  state.source.store(static_cast<std::uint8_t>(AddressSource::Upnp));
  if (same) return OfferOutcome{false, address};
  write_line(diagnostics, std::string(kDetectedPrefix) + ipv4_text(address) + " source=upnp");
  return OfferOutcome{true, address};
}

}  // namespace korvane::external_address
