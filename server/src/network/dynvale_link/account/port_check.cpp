#include "network/dynvale_link/account/port_check.hpp"

#include <array>

#include "base/json/record_reader.hpp"
#include "network/external_address/ipv4_public.hpp"

namespace korvane::dynvale_account {
namespace {

using dynvale_link::PortCheckOutcome;

struct PortCheckReply {
  std::string ip;
  std::uint16_t port = 0;
  std::string result;
};
const json::RecordSpec& record_spec(const PortCheckReply*) {
  static constexpr std::array kFields = {
      json::field<&PortCheckReply::ip>("ip"),
      json::field<&PortCheckReply::port>("port"),
      json::field<&PortCheckReply::result>("result"),
  };
  static constexpr json::RecordSpec kSpec{"PortCheckReply", json::UnknownKeys::skip, kFields};
  return kSpec;
}

std::optional<PortCheckOutcome> verdict_of(std::string_view result) {
  if (result == "open") return PortCheckOutcome::Reachable;
  if (result == "closed") return PortCheckOutcome::Closed;
  if (result == "timeout") return PortCheckOutcome::Timeout;
  return std::nullopt;
}

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) text.remove_suffix(1);
  return text;
}

void write_line(std::ostream& diagnostics, const std::string& line) {
  diagnostics << line << '\n';
  diagnostics.flush();
}

}  // namespace

PortCheckAnswer check_port(dynvale_client::DynvaleTransport& transport, const dynvale_client::ServiceRequest& request,
                           std::uint16_t port, std::ostream& diagnostics) {
  const auto reply = transport.send(request);
  if (!reply) return {};
  if (reply->status == 429) return {PortCheckOutcome::RateLimited, std::nullopt};
  const std::string prefix = "KORVANE_PORT_VERIFICATION_DEGRADED port=" + std::to_string(port);
  if (reply->status != 200) {
    write_line(diagnostics, prefix + " status=" + std::to_string(reply->status));
    return {};
  }
  const std::string_view body = trim_ascii_space(reply->body);
  auto read = json::read_stored<PortCheckReply>(body);
  if (!(body.starts_with('{') || body.starts_with('[')) || !read) {
    write_line(diagnostics, prefix + " status=200 body=unreadable");
    return {};
  }
  if (read->port != port) return {};
  return {verdict_of(read->result).value_or(PortCheckOutcome::ProbeFailed), std::move(read->ip)};
}

void publish_external_address(external_address::ExternalAddressState& external, const external_address::Ipv4& address,
                              std::string_view source, std::ostream& diagnostics) {
  const auto previous = external.address();
  external.current.store(external_address::ipv4_cell(address));
  external.last_lookup.store(static_cast<std::uint8_t>(external_address::LookupState::Succeeded));
  external.source.store(static_cast<std::uint8_t>(external_address::AddressSource::IpLookup));
  if (previous != address) {
    write_line(diagnostics, "KORVANE_EXTERNAL_ADDRESS_DETECTED address=" + external_address::ipv4_text(address) +
                                " source=" + std::string(source));
  }
}

void publish_port_check_address(external_address::ExternalAddressState& external, const std::string& reported,
                                std::ostream& diagnostics) {
  const auto address = external_address::parse_dotted_ipv4(trim_ascii_space(reported));
  if (address && external_address::is_public_ipv4(*address)) {
    publish_external_address(external, *address, "port-check", diagnostics);
  }
}

PortCheckOutcome check_ipv4_port(const DynvaleLink& link, std::uint16_t port,
                                 external_address::ExternalAddressState* external) {
  const auto request = dynvale_client::build_port_check_request(link.endpoints().api_base, port);
  auto answer = check_port(link.transport(), request, port, link.diagnostics());
  if (answer.address && external) publish_port_check_address(*external, *answer.address, link.diagnostics());
  return answer.outcome;
}

}  // namespace korvane::dynvale_account
