#include "network/upnp/port_mapping.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace korvane::upnp {
namespace {

constexpr std::string_view kHttpScheme = "http://";

bool is_success_status(int status) { return status >= 200 && status <= 299; }

// Closes the descriptor however the probe ends.
class SocketGuard {
 public:
  explicit SocketGuard(int fd) : fd_(fd) {}
  ~SocketGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::uint16_t> ports_to_map(std::span<const std::uint16_t> ports) {
  std::vector<std::uint16_t> taken;
  for (const auto port : ports) {
    if (taken.size() == kMaxMappedPorts) break;
    if (port == 0 || std::find(taken.begin(), taken.end(), port) != taken.end()) continue;
    taken.push_back(port);
  }
  return taken;
}

std::optional<std::string> internal_client_for(const PortMappingService& service,
                                               std::optional<std::string_view> given) {
  if (given) return std::string(*given);
  if (!std::string_view(service.control_url).starts_with(kHttpScheme)) return std::nullopt;
  const auto host =
      url_host(std::string_view(service.control_url).substr(kHttpScheme.size()));
  in_addr parsed{};
  if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1) return std::nullopt;
  return local_ipv4_toward(host);
}

std::vector<PortMappingResult> every_port(const std::vector<std::uint16_t>& ports,
                                          PortMappingStatus status) {
  std::vector<PortMappingResult> results;
  for (const auto port : ports) results.push_back(PortMappingResult{port, status, 0, 0});
  return results;
}

PortMappingStatus status_of(AddMappingKind kind) {
  switch (kind) {
    case AddMappingKind::Mapped:
      return PortMappingStatus::Mapped;
    case AddMappingKind::Conflict:
      return PortMappingStatus::Conflict;
    case AddMappingKind::OnlyPermanentLeases:
      return PortMappingStatus::OnlyPermanentLeases;
    case AddMappingKind::Failed:
      return PortMappingStatus::Failed;
  }
  return PortMappingStatus::Failed;
}

}  // namespace

std::optional<PortMappingService> discover_port_mapping_service(SearchTransport& search,
                                                                DescriptionFetcher& fetcher) {
  // The first answer that yields a service decides; the search ends there instead of waiting
  // out its window for answers that would never be looked at.
  std::optional<PortMappingService> found;
  const auto try_answer = [&](const SsdpAnswer& answer) {
    const auto location = ssdp_location(answer.text);
    if (!location || !is_local_gateway_url(*location)) return AnswerStep::Next;
    // Any host of the network could name a service that listens on this host's loopback.
    if (is_loopback_gateway_url(*location) && !is_loopback_address(answer.sender)) return AnswerStep::Next;
    const auto description = fetcher.fetch(*location);
    if (!description) return AnswerStep::Next;
    found = find_port_mapping_service(*description, *location);
    return found ? AnswerStep::Stop : AnswerStep::Next;
  };
  for (const auto target : kSearchTargets) {
    search.search_each(format_search_request(target), try_answer);
    if (found) return found;
  }
  return std::nullopt;
}

std::optional<std::string> local_ipv4_toward(std::string_view gateway_ipv4) {
  sockaddr_in gateway{};
  gateway.sin_family = AF_INET;
  gateway.sin_port = htons(kSsdpPort);
  const std::string address(gateway_ipv4);
  if (::inet_pton(AF_INET, address.c_str(), &gateway.sin_addr) != 1) return std::nullopt;
  const SocketGuard socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::nullopt;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&gateway), sizeof gateway) != 0) {
    return std::nullopt;
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return std::nullopt;
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

AddMappingOutcome add_port_mapping(HttpPostTransport& post, const PortMappingService& service,
                                   std::uint16_t port, std::string_view internal_client,
                                   std::uint32_t lease_seconds) {
  const auto answer = post.post(build_add_port_mapping_request(
      service.control_url, service.service_type, port, port, internal_client,
      kMappingDescription, lease_seconds));
  if (!answer) return {AddMappingKind::Failed, 0};
  const auto error = classify_upnp_error(answer->body);
  if (is_success_status(answer->status) && !error) return {AddMappingKind::Mapped, 0};
  if (!error) return {AddMappingKind::Failed, 0};
  switch (error->kind) {
    case UpnpErrorKind::Conflict:
      return {AddMappingKind::Conflict, error->code};
    case UpnpErrorKind::OnlyPermanentLeases:
      return {AddMappingKind::OnlyPermanentLeases, error->code};
    case UpnpErrorKind::Other:
      break;
  }
  return {AddMappingKind::Failed, error->code};
}

PortMappingResult add_port_mapping_with_fallback(HttpPostTransport& post,
                                                 const PortMappingService& service,
                                                 std::uint16_t port,
                                                 std::string_view internal_client) {
  std::uint32_t lease = kPreferredLeaseSeconds;
  auto outcome = add_port_mapping(post, service, port, internal_client, lease);
  if (outcome.kind == AddMappingKind::OnlyPermanentLeases) {
    lease = 0;
    outcome = add_port_mapping(post, service, port, internal_client, lease);
  }
  const bool mapped = outcome.kind == AddMappingKind::Mapped;
  return PortMappingResult{port, status_of(outcome.kind), outcome.upnp_code, mapped ? lease : 0};
}

bool delete_port_mapping(SearchTransport& search, DescriptionFetcher& fetcher,
                         HttpPostTransport& post, std::uint16_t port) {
  const auto service = discover_port_mapping_service(search, fetcher);
  if (!service) return false;
  const auto answer = post.post(
      build_delete_port_mapping_request(service->control_url, service->service_type, port));
  if (!answer) return false;
  const auto error = classify_upnp_error(answer->body);
  if (is_success_status(answer->status) && !error) return true;
  return error && error->code == kUpnpNoSuchEntryInArray;
}

MappingRun run_port_mappings(SearchTransport& search, DescriptionFetcher& fetcher, HttpPostTransport& post,
                             std::span<const std::uint16_t> ports,
                             std::optional<std::string_view> internal_client) {
  const auto taken = ports_to_map(ports);
  if (taken.empty()) return {};
  MappingRun run;
  run.service = discover_port_mapping_service(search, fetcher);
  if (!run.service) return MappingRun{every_port(taken, PortMappingStatus::NoGateway), std::nullopt};
  const auto client = internal_client_for(*run.service, internal_client);
  if (!client) {
    run.results = every_port(taken, PortMappingStatus::NoLocalAddress);
    return run;
  }
  for (const auto port : taken) {
    run.results.push_back(add_port_mapping_with_fallback(post, *run.service, port, *client));
  }
  return run;
}

std::vector<PortMappingResult> map_ports(SearchTransport& search, DescriptionFetcher& fetcher,
                                         HttpPostTransport& post,
                                         std::span<const std::uint16_t> ports,
                                         std::optional<std::string_view> internal_client) {
  return run_port_mappings(search, fetcher, post, ports, internal_client).results;
}

std::vector<PortMappingResult> map_ports_and_report(
    SearchTransport& search, DescriptionFetcher& fetcher, HttpPostTransport& post,
    std::span<const std::uint16_t> ports, std::optional<std::string_view> internal_client,
    const std::function<void(std::span<const std::uint16_t>)>& reporter) {
  auto results = map_ports(search, fetcher, post, ports, internal_client);
  std::vector<std::uint16_t> reported;
  for (const auto& result : results) reported.push_back(result.port);
  if (reporter) reporter(reported);
  return results;
}

}  // namespace korvane::upnp
