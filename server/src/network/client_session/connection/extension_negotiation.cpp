#include "network/client_session/connection/extension_negotiation.hpp"

#include <algorithm>
#include <vector>

#include "messages/ncp/ncp_texts.hpp"

namespace korvane::open_nap_session {
namespace {

constexpr std::size_t kMaxVersionDigits = 5;

// Granted whenever offered (9203, 9204, 9230, 9240, 9320).
bool always_granted(std::uint16_t type) {
  return type == 9203 || type == kExtendedHelloType || type == 9230 || type == 9240 || type == 9320;
}

bool granted(std::uint16_t type, bool extended_offered, bool offered_9203, bool can_upgrade,
             bool fingerprint_allowed) {
  if (always_granted(type) || (type == kTlsUpgradeRequestType && can_upgrade)) return true;
  if (type == 9274) return offered_9203;
  if (!extended_offered) return false;
  return (type == 9205 && fingerprint_allowed) || type == 9400;
}

void record(NegotiatedExtensions& grants, std::uint16_t type) {
  switch (type) {
    case 9203: grants.grant_9203 = true; break;
    case kExtendedHelloType: grants.extended = 1; break;
    case 9205: grants.grant_9205 = true; break;
    case kTlsUpgradeRequestType: grants.grant_9210 = true; break;
    case 9230: grants.grant_9230 = true; break;
    case 9240: grants.grant_9240 = true; break;
    case 9274: grants.grant_9274 = true; break;
    case 9320: grants.grant_9320 = true; break;
    case 9400: grants.grant_9400 = 1; break;
    default: break;
  }
}

}  // namespace

std::optional<ExtensionNegotiation> negotiate_extensions(std::string_view hello_payload, bool can_upgrade,
                                                         bool fingerprint_allowed) {
  const std::string_view version_text = hello_payload.substr(0, hello_payload.find(' '));
  if (version_text.empty() || version_text.size() > kMaxVersionDigits) return std::nullopt;
  const auto hello = protocol::parse_number_list(hello_payload);
  if (!hello) return std::nullopt;
  if (hello->first == 0) {
    return ExtensionNegotiation{protocol::WireMessage{kExtensionVersionZeroType, protocol::Bytes::from_string("1")}, {}};
  }
  const auto offered = [&](std::uint16_t type) {
    return std::find(hello->types.begin(), hello->types.end(), type) != hello->types.end();
  };
  const bool extended_offered = offered(kExtendedHelloType);
  const bool offered_9203 = offered(9203);
  protocol::NumberList reply{hello->first, {}};
  NegotiatedExtensions grants;
  for (const std::uint16_t type : hello->types) {
    if (std::find(reply.types.begin(), reply.types.end(), type) != reply.types.end()) continue;
    if (!granted(type, extended_offered, offered_9203, can_upgrade, fingerprint_allowed)) continue;
    reply.types.push_back(type);
    record(grants, type);
  }
  // 9400 counts only when 9204 was granted (it is granted only when offered).
  if (grants.extended == 0) grants.grant_9400 = 0;
  return ExtensionNegotiation{
      protocol::WireMessage{kExtensionReplyType, protocol::Bytes::from_string(protocol::format_number_list(reply))},
      grants};
}

}  // namespace korvane::open_nap_session
