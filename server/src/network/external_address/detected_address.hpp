#pragma once
// The external IPv4 address the server believes in, shared by the external-address task, the
// UPnP mapping task, the server-name check and the console (`DetectedExternalAddress`). Every
// field is one atomic word, read and written without a lock; a reader may briefly see the
// address of one pass and the source of another. `refresh_external_address` is one detection
// pass over the Dynvale address echo; `offer_upnp_external_address` is the gateway's offer.
// Both block or write diagnostics only as stated; run the pass on the blocking pool.

#include <atomic>
#include <cstdint>
#include <expected>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "network/external_address/ipv4_public.hpp"
#include "network/outgoing_http/outgoing_http.hpp"

namespace korvane::external_address {

enum class LookupState : std::uint8_t { NotYet = 0, Succeeded = 1, Failed = 2 };
enum class AddressSource : std::uint8_t { None = 0, IpLookup = 1, Upnp = 2 };

struct ExternalAddressState {
  std::atomic<std::uint32_t> current{0};        // ipv4_cell form; 0 none
  std::atomic<std::uint32_t> upnp_reported{0};  // the gateway's last global address; 0 none
  std::atomic<std::uint8_t> last_lookup{0};     // LookupState
  std::atomic<std::uint8_t> source{0};          // AddressSource of `current`

  std::optional<Ipv4> address() const { return ipv4_of_cell(current.load()); }
};
using DetectedExternalAddress = std::shared_ptr<ExternalAddressState>;

// The Dynvale service's base address: the build's default, or KORVANE_DYNVALE_API_BASE when it
// begins with "https://" (read once; another value is refused with a diagnostic line).
const std::string& dynvale_api_base();
void initialize_dynvale_api_base(std::ostream& diagnostics = std::cerr);
// Its IPv6 endpoint the same way: the build's default, or KORVANE_DYNVALE_IPV6_BASE.
const std::string& dynvale_ipv6_base();
void initialize_dynvale_ipv6_base(std::ostream& diagnostics = std::cerr);

// GET <base>/api/ip with User-Agent "Korvane/1.1.6".
outgoing_http::OutgoingRequest build_ip_lookup_request(std::string_view base = dynvale_api_base());

// The echo body: a JSON object's "ip" when the trimmed body starts with "{", else the text.
// The address only when it is a public one.
std::optional<Ipv4> parse_public_ipv4(std::string_view body);
// The same, for a bare text (trimmed of Unicode white space).
std::optional<Ipv4> is_public_ipv4_text(std::string_view text);

enum class LookupFailureKind : std::uint8_t { Unreachable, Status, Unusable };
struct LookupFailure {
  LookupFailureKind kind = LookupFailureKind::Unreachable;
  int status = 0;  // with Status
  std::string reason() const;  // "unreachable", "status-<code>", "unusable"
};

[[nodiscard]] std::expected<Ipv4, LookupFailure> lookup_external_ipv4(outgoing_http::HttpSender& sender,
                                                                      std::string_view base = dynvale_api_base());

// Whether a UPnP address was newly adopted by this pass, and which.
struct UpnpAdoption {
  bool adopted = false;
  std::optional<Ipv4> address;
};

UpnpAdoption refresh_external_address(ExternalAddressState& state, outgoing_http::HttpSender& sender,
                                      std::string_view base = dynvale_api_base(),
                                      std::ostream& diagnostics = std::cerr);

// Whether the published address changed, with the address offered.
struct OfferOutcome {
  bool changed = false;
  Ipv4 address{};
};
// A non-public address is refused (nothing stored). Otherwise kept as the gateway's address;
// published only while the last lookup failed, with the detected line when that changed it.
OfferOutcome offer_upnp_external_address(ExternalAddressState& state, const Ipv4& address,
                                         std::ostream& diagnostics = std::cerr);

}  // namespace korvane::external_address
