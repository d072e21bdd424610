#include "network/dynvale_link/account/account_dynvale.hpp"

#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/account/port_check.hpp"
#include "network/dynvale_link/account/sign_in.hpp"

namespace korvane::dynvale_account {

std::expected<std::optional<dynvale_link::HostSnapshot>, dynvale_link::DynvaleError> AccountDynvale::host_snapshot() {
  auto state = load_link_state(*link_);
  if (!state) return std::unexpected(dynvale_link::DynvaleError{state.error().text()});
  if (!state->account || !state->primary) return std::nullopt;
  dynvale_link::HostSnapshot snapshot;
  for (const auto& host : state->hosts) snapshot.hosts.push_back(host.fqdn);
  snapshot.primary = *state->primary;
  return snapshot;
}

std::expected<void, dynvale_link::DynvaleError> AccountDynvale::set_primary_host(std::string_view host) {
  auto set = dynvale_account::set_primary_host(*link_, host);
  if (!set) return std::unexpected(dynvale_link::DynvaleError{set.error().text()});
  return {};
}

dynvale_link::PortCheckOutcome AccountDynvale::check_port(std::uint16_t port,
                                                         external_address::ExternalAddressState* external) {
  auto& limiter = link_->port_check_limiter();
  if (!limiter.try_acquire_port_check()) return dynvale_link::PortCheckOutcome::RateLimited;
  const auto outcome = check_ipv4_port(*link_, port, external);
  if (outcome == dynvale_link::PortCheckOutcome::RateLimited) limiter.saturate_port_check_limiter();
  return outcome;
}

}  // namespace korvane::dynvale_account
