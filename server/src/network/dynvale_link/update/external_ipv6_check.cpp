#include "network/dynvale_link/update/external_ipv6_check.hpp"

#include <array>

#include "base/json/record_reader.hpp"
#include "network/local_ipv6/ipv6_observation.hpp"

namespace korvane::dynvale_update {
namespace {

struct IpReply {
  std::string ip;
};
const json::RecordSpec& record_spec(const IpReply*) {
  static constexpr std::array kFields = {json::field<&IpReply::ip>("ip")};
  static constexpr json::RecordSpec kSpec{"IpReply", json::UnknownKeys::skip, kFields};
  return kSpec;
}

void write_unresolved(std::ostream& diagnostics, std::string_view reason) {
  diagnostics << "KORVANE_EXTERNAL_IPV6_UNRESOLVED reason=" << reason << '\n';
  diagnostics.flush();
}

}  // namespace

std::string url_host(std::string_view base) {
  if (const auto scheme = base.find("://"); scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
  base = base.substr(0, base.find_first_of("/?#"));
  if (const auto at = base.rfind('@'); at != std::string_view::npos) base.remove_prefix(at + 1);
  if (base.starts_with('[')) return std::string(base.substr(1, base.find(']') - 1));
  return std::string(base.substr(0, base.find(':')));
}

void check_external_ipv6(local_ipv6::LocalIpv6& local, std::span<const bans::IpAddress> listener_addresses,
                         dynvale_client::DynvaleTransport& transport, std::string_view ipv6_base,
                         std::ostream& diagnostics) {
  const auto selection = local_ipv6::select_local_ipv6(local, listener_addresses, diagnostics);
  if (!selection.available && selection.otherwise == local_ipv6::Unavailable::NotListening) return;
  auto request = dynvale_client::build_get_request(dynvale_client::trimmed_base(ipv6_base) + "/api/ip", {});
  request.family = dynvale_client::AddressFamily::ipv6_only;
  const auto reply = transport.send(request);
  local_ipv6::Ipv6ProbeResult observed = local_ipv6::Ipv6ProbeResult::no_route();
  if (reply) {
    if (reply->status != 200) {
      write_unresolved(diagnostics, "Status(" + std::to_string(reply->status) + ")");
      return;
    }
    const auto read = json::read_stored<IpReply>(reply->body);
    const auto address = read ? bans::parse_ipv6_address(read->ip) : std::nullopt;
    if (!address || address->family != bans::IpAddress::Family::V6 ||
        !local_ipv6::is_announceable_ipv6(address->bytes)) {
      write_unresolved(diagnostics, "Unusable");
      return;
    }
    observed = local_ipv6::Ipv6ProbeResult::seen(address->bytes);
  }
  local_ipv6::record_ipv6_observation(local.observation(), observed, selection, url_host(ipv6_base), diagnostics);
}

}  // namespace korvane::dynvale_update
