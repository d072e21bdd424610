#include "links/transport/link_frame_adaptation.hpp"

#include <optional>

#include "arguments.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "utf8.hpp"

namespace korvane::server_link_transport {
namespace {

constexpr unsigned kIpv4Bits = 32;
constexpr unsigned kIpv6Bits = 128;

std::optional<std::size_t> ban_target_argument(std::uint16_t type) {
  switch (type) {
    case 612:
    case 614:
    case 8030:
    case 8116:
    case 8117:
      return 1;
    case 8022:
      return 0;
    default:
      return std::nullopt;
  }
}

bool is_address_or_network(std::string_view text) {
  const auto slash = text.find('/');
  const auto address = bans::parse_ip_address(text.substr(0, slash));
  if (!address) return false;
  if (slash == std::string_view::npos) return true;
  const auto prefix = bans::parse_prefix_length(text.substr(slash + 1), false);
  return prefix && *prefix <= (address->family == bans::IpAddress::Family::V4 ? kIpv4Bits : kIpv6Bits);
}

}  // namespace

bool is_address_ban_frame(const protocol::WireMessage& frame) {
  const auto index = ban_target_argument(frame.type);
  if (!index) return false;
  const std::string_view payload = frame.payload.view();
  const auto spans = protocol::split_arguments(payload);
  if (*index >= spans.size()) return false;
  const std::string_view target = payload.substr(spans[*index].start, spans[*index].size());
  if (!encoding::is_valid_utf8(target)) return false;
  const auto address = parse_link_ban_target(target).address;
  return address && is_address_or_network(*address);
}

}  // namespace korvane::server_link_transport
