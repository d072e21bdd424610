#include "network/dynvale_link/update/status_view.hpp"

#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/client/dynvale_texts.hpp"
#include "network/dynvale_link/dynvale_handle.hpp"

namespace korvane::dynvale_update {
namespace {

template <class Stored>
std::optional<TimedWord> timed(const std::optional<Stored>& stored) {
  if (!stored) return std::nullopt;
  return TimedWord{stored->code, dynvale_client::format_utc_timestamp(stored->at)};
}

// The local selection, its state word and the address, from the listeners as the settings give
// them ("unknown" when they cannot be read).
void fill_local(const LinkServices& services, Ipv6StatusView& view, std::optional<local_ipv6::Ipv6Bytes>& selected) {
  const auto listeners = services.listeners ? services.listeners() : std::nullopt;
  if (!listeners || !services.local) {
    view.current_state = "unknown";
    return;
  }
  const auto selection =
      local_ipv6::select_local_ipv6(*services.local, listeners->addresses, services.link->diagnostics());
  view.current_state = std::string(local_ipv6::state_name(selection));
  if (selection.available) {
    selected = selection.available->address;
    view.current = local_ipv6::ipv6_text(*selected);
  }
}

void fill_observed(const LinkServices& services, Ipv6StatusView& view,
                   const std::optional<local_ipv6::Ipv6Bytes>& selected) {
  const auto observation =
      services.local ? services.local->observation().current() : local_ipv6::Ipv6ProbeResult{};
  switch (observation.kind) {
    case local_ipv6::ProbeKind::Observed:
      view.observed_state = "observed";
      view.observed = local_ipv6::ipv6_text(observation.observed);
      view.mismatch = selected && *selected != observation.observed;
      break;
    case local_ipv6::ProbeKind::NoRoute: view.observed_state = "unreachable"; break;
    case local_ipv6::ProbeKind::NoResult: view.observed_state = "not_yet"; break;
  }
}

}  // namespace

std::expected<DynvaleStatusView, dynvale_client::DynvaleError> read_status_view(const LinkServices& services) {
  const auto& link = *services.link;
  auto state = dynvale_account::load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  auto ipv6 = dynvale_account::load_ipv6_state(link);
  if (!ipv6) return std::unexpected(std::move(ipv6.error()));

  DynvaleStatusView view;
  view.service = link.endpoints().api_base;
  if (state->account) view.account = state->account->email;
  view.fqdn = state->primary;
  view.primary = state->primary;
  for (const auto& host : state->hosts) {
    view.hosts.push_back(StatusHost{host.fqdn, state->primary == host.fqdn, timed(host.result), host.halted});
  }
  if (state->last_success) {
    view.last_success =
        StatusSuccess{state->last_success->ip, dynvale_client::format_utc_timestamp(state->last_success->at)};
  }
  view.last_result = timed(state->last_result);
  view.halted = state->halted;
  if (state->registration) {
    view.registration = StatusRegistration{state->registration->email,
                                           dynvale_client::format_utc_timestamp(state->registration->expires_at)};
  }
  view.registration_outcome = state->registration_outcome;

  Ipv6StatusView& v6 = view.ipv6;
  v6.register_ipv6 = ipv6->register_ipv6;
  v6.last_sent = ipv6->last_sent_ipv6;
  if (ipv6->last_sent_at >= 1) v6.last_sent_at = dynvale_client::format_utc_timestamp(ipv6->last_sent_at);
  std::optional<local_ipv6::Ipv6Bytes> selected;
  fill_local(services, v6, selected);
  fill_observed(services, v6, selected);
  link.with_run_status([&](const dynvale_account::LinkRunStatus& status) {
    const auto& cached = status.ipv6_reachability;
    if (selected && cached && cached->address == *selected && cached->code <= 2) {
      v6.reachability =
          std::string(dynvale_link::port_check_word(static_cast<dynvale_link::PortCheckOutcome>(cached->code)));
    }
    v6.withheld = status.ipv6_withheld;
  });
  v6.delete_pending = !ipv6->pending_hosts.empty();
  v6.pending_hosts = ipv6->pending_hosts;
  v6.last_delete = timed(ipv6->last_delete);
  return view;
}

}  // namespace korvane::dynvale_update
