#include "network/upnp/mapping_outcome.hpp"

namespace korvane::upnp {
namespace {

PortMappingOutcome refused(UpnpErrorKind kind, std::uint16_t code) {
  return PortMappingOutcome{OutcomeKind::Refused, std::nullopt, UpnpError{kind, code}};
}

PortMappingOutcome outcome_of(const PortMappingResult& result, const std::optional<ExternalAddressProbe>& probe) {
  switch (result.status) {
    case PortMappingStatus::Mapped:
      if (probe && probe->non_global) return PortMappingOutcome{OutcomeKind::MappedBehindNat, probe->address, {}};
      return PortMappingOutcome{OutcomeKind::Mapped, probe ? probe->address : std::nullopt, {}};
    case PortMappingStatus::Conflict:
      return refused(UpnpErrorKind::Conflict, result.upnp_code);
    case PortMappingStatus::OnlyPermanentLeases:
      return refused(UpnpErrorKind::OnlyPermanentLeases, result.upnp_code);
    case PortMappingStatus::Failed:
      return refused(UpnpErrorKind::Other, result.upnp_code);
    case PortMappingStatus::NoGateway:
      return PortMappingOutcome{OutcomeKind::NoGateway, std::nullopt, {}};
    case PortMappingStatus::NoLocalAddress:
      break;
  }
  return PortMappingOutcome{OutcomeKind::Failed, std::nullopt, {}};
}

}  // namespace

ExternalAddressProbe get_external_address(HttpPostTransport& post, const PortMappingService& service) {
  const auto answer = post.post(build_get_external_ip_request(service.control_url, service.service_type));
  if (!answer || answer->status < 200 || answer->status > 299 || classify_upnp_error(answer->body)) return {};
  const auto text = external_ip_text(answer->body);
  if (!text || text->size() > 15) return {};
  const auto address = external_address::parse_dotted_ipv4(*text);
  if (!address || *address == Ipv4{0, 0, 0, 0}) return {};
  return ExternalAddressProbe{!external_address::is_public_ipv4(*address), *address};
}

std::string_view outcome_name(const PortMappingOutcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Mapped: return "mapped";
    case OutcomeKind::MappedBehindNat: return "mapped_behind_nat";
    case OutcomeKind::NoGateway: return "no_gateway";
    case OutcomeKind::Failed: return "failed";
    case OutcomeKind::Refused: break;
  }
  switch (outcome.fault.kind) {
    case UpnpErrorKind::Conflict: return "refused_conflict";
    case UpnpErrorKind::OnlyPermanentLeases: return "refused_lease";
    case UpnpErrorKind::Other: break;
  }
  return "refused";
}

PortOutcomes map_ports_to_outcomes(SearchTransport& search, DescriptionFetcher& fetcher, HttpPostTransport& post,
                                   std::span<const std::uint16_t> ports) {
  const auto run = run_port_mappings(search, fetcher, post, ports, std::nullopt);
  PortOutcomes outcomes;
  for (const auto& result : run.results) {
    std::optional<ExternalAddressProbe> probe;
    if (result.status == PortMappingStatus::Mapped && run.service) probe = get_external_address(post, *run.service);
    outcomes.emplace_back(result.port, outcome_of(result, probe));
  }
  return outcomes;
}

std::optional<Ipv4> offered_public_address(const PortOutcomes& outcomes) {
  for (const auto& [port, outcome] : outcomes) {
    if (outcome.kind == OutcomeKind::Mapped) return outcome.address;
  }
  return std::nullopt;
}

}  // namespace korvane::upnp
