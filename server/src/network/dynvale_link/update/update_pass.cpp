#include "network/dynvale_link/update/update_pass.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/account/port_check.hpp"
#include "network/dynvale_link/update/aaaa_removal.hpp"
#include "network/dynvale_link/update/external_ipv6_check.hpp"
#include "network/dynvale_link/update/retry_time.hpp"

namespace korvane::dynvale_update {
namespace {

using dynvale_account::DynvaleLink;
using dynvale_account::LinkRunStatus;
using dynvale_client::DynvaleError;
using dynvale_link::PortCheckOutcome;
using local_ipv6::Ipv6Bytes;

constexpr std::uint64_t kDefaultRetryDelay = 1800;
constexpr std::int64_t kReachableLifetime = 86400;
constexpr std::int64_t kOtherVerdictLifetime = 1800;
constexpr std::int64_t kRemovalInterval = 86399;

using PassResult = std::expected<std::optional<UpdateCode>, DynvaleError>;

// The public IPv4 address from GET <api base>/api/ip.
std::optional<external_address::Ipv4> fetch_external_ipv4(const DynvaleLink& link) {
  const auto reply = link.transport().send(
      dynvale_client::build_get_request(dynvale_client::trimmed_base(link.endpoints().api_base) + "/api/ip", {}));
  if (!reply || reply->status != 200) return std::nullopt;
  return external_address::parse_public_ipv4(reply->body);
}

// What the IPv6 side of this pass decided.
struct Ipv6Decision {
  bool settings_read = false;
  std::optional<Ipv6Bytes> send;             // the address to publish
  std::optional<std::string> withheld;       // why it is not published
  bool side_off = false;                     // registration is off
  bool not_listening = false;                // no IPv6 listener
};

// The IPv6 port check's code for the selected address (0 reachable, 1 closed, 2 timeout), or none.
std::optional<std::uint8_t> reachability_code(const LinkServices& services, const ListenerIpv6Facts& listeners,
                                              const Ipv6Bytes& selected, std::int64_t now, PassKind kind) {
  const DynvaleLink& link = *services.link;
  auto cached = link.with_run_status([](const LinkRunStatus& status) { return status.ipv6_reachability; });
  if (cached && cached->address != selected) cached.reset();
  const std::optional<std::uint8_t> cached_code = cached ? std::optional(cached->code) : std::nullopt;
  if (cached && kind == PassKind::Periodic) {
    const std::int64_t lifetime = cached->code == 0 ? kReachableLifetime : kOtherVerdictLifetime;
    if (now - cached->checked_at < lifetime) return cached_code;
  }
  if (!listeners.ipv6_port) return std::nullopt;
  auto& limiter = link.port_check_limiter();
  if (!limiter.try_acquire_port_check()) return cached_code;
  auto request = dynvale_client::build_port_check_request(link.endpoints().ipv6_base, *listeners.ipv6_port);
  request.family = dynvale_client::AddressFamily::ipv6_only;
  const auto answer = dynvale_account::check_port(link.transport(), request, *listeners.ipv6_port, link.diagnostics());
  if (answer.outcome <= PortCheckOutcome::Timeout) {
    const auto code = static_cast<std::uint8_t>(answer.outcome);
    link.with_run_status([&](LinkRunStatus& status) {
      status.ipv6_reachability = dynvale_account::CachedReachability{code, selected, now};
    });
    return code;
  }
  if (answer.outcome == PortCheckOutcome::RateLimited) limiter.saturate_port_check_limiter();
  return cached_code;
}

std::string_view unavailable_word(local_ipv6::Unavailable state) {
  switch (state) {
    case local_ipv6::Unavailable::None: return "no_address";
    case local_ipv6::Unavailable::NotListening: return "not_listening";
    case local_ipv6::Unavailable::Unsupported: return "unsupported";
  }
  return "unsupported";
}

Ipv6Decision decide_ipv6(const LinkServices& services, const dynvale_store::StoredIpv6& ipv6,
                         const std::vector<std::string>& all_hosts, std::int64_t now, PassKind kind) {
  Ipv6Decision decision;
  const auto listeners = services.listeners ? services.listeners() : std::nullopt;
  if (!listeners || !services.local) return decision;
  decision.settings_read = true;
  const DynvaleLink& link = *services.link;
  const auto selection = local_ipv6::select_local_ipv6(*services.local, listeners->addresses, link.diagnostics());
  decision.not_listening = !selection.available && selection.otherwise == local_ipv6::Unavailable::NotListening;
  const bool pending = std::any_of(all_hosts.begin(), all_hosts.end(), [&](const std::string& host) {
    return std::find(ipv6.pending_hosts.begin(), ipv6.pending_hosts.end(), host) != ipv6.pending_hosts.end();
  });
  if (!ipv6.register_ipv6) {
    decision.side_off = true;
    decision.withheld = "disabled";
  } else if (pending) {
    decision.withheld = "delete_pending";
  } else if (!selection.available) {
    decision.withheld = std::string(unavailable_word(selection.otherwise));
  } else {
    check_external_ipv6(*services.local, listeners->addresses, link.transport(), link.endpoints().ipv6_base,
                        link.diagnostics());
    if (services.local->observation().current().kind == local_ipv6::ProbeKind::NoRoute) {
      decision.withheld = "no_route";
    } else {
      const auto code = reachability_code(services, *listeners, selection.available->address, now, kind);
      if (!code) {
        decision.withheld = "unchecked";
      } else if (*code != 0) {
        decision.withheld = "unreachable";
      }
    }
  }
  if (!decision.withheld) decision.send = selection.available->address;
  link.with_run_status([&](LinkRunStatus& status) { status.ipv6_withheld = decision.withheld; });
  return decision;
}

// Withdraws the published address: every host queued for removal, then the removal run.
std::expected<void, DynvaleError> withdraw_ipv6(const DynvaleLink& link, const std::vector<std::string>& all_hosts,
                                                std::int64_t now) {
  {
    const auto lock = link.lock_state();
    auto fresh = dynvale_account::load_ipv6_state(link);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    fresh->last_sent_ipv6.reset();
    fresh->last_sent_at = 0;
    for (const auto& host : all_hosts) {
      if (std::find(fresh->pending_hosts.begin(), fresh->pending_hosts.end(), host) == fresh->pending_hosts.end()) {
        fresh->pending_hosts.push_back(host);
      }
    }
    auto stored = dynvale_account::store_ipv6_state(link, *fresh);
    if (!stored) return std::unexpected(std::move(stored.error()));
  }
  auto removed = delete_pending_ipv6_hosts(link, now);
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

std::expected<void, DynvaleError> withdraw_or_remove(const DynvaleLink& link, const dynvale_store::StoredIpv6& ipv6,
                                                     const Ipv6Decision& decision,
                                                     const std::vector<std::string>& all_hosts, std::int64_t now) {
  if (!decision.settings_read) return {};
  if (ipv6.last_sent_ipv6 && (decision.side_off || decision.not_listening)) return withdraw_ipv6(link, all_hosts, now);
  if (ipv6.pending_hosts.empty()) return {};
  if (ipv6.last_delete && now - ipv6.last_delete->at <= kRemovalInterval) return {};
  const bool held_back = link.with_run_status(
      [now](const LinkRunStatus& status) { return status.removal_retry_pending && now < status.removal_retry_at; });
  if (held_back) return {};
  auto removed = delete_pending_ipv6_hosts(link, now);
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

void apply_back_off(const DynvaleLink& link, const std::optional<dynvale_client::ServiceReply>& reply,
                    const std::vector<UpdateCode>& codes, std::int64_t now) {
  const auto has = [&codes](UpdateCode code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
  std::optional<std::int64_t> until;
  if (has(UpdateCode::RateLimited)) {
    until = seconds_after(now, reply && reply->retry_after ? *reply->retry_after : kDefaultRetryDelay);
  } else if (has(UpdateCode::DnsError) || has(UpdateCode::ServerError) || has(UpdateCode::Unexpected)) {
    until = seconds_after(now, kDefaultRetryDelay);
  }
  link.with_run_status([&](LinkRunStatus& status) {
    status.update_retry_pending = until.has_value();
    if (until) status.update_retry_at = *until;
  });
}

}  // namespace

PassResult run_update_pass(const LinkServices& services, std::int64_t now, PassKind kind) {
  const DynvaleLink& link = *services.link;
  const auto one_at_a_time = link.hold_update_pass();
  if (link.releasing()) return std::nullopt;
  auto state = dynvale_account::load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->account) return std::nullopt;
  const dynvale_store::StoredAccount account = *state->account;
  std::vector<std::string> all_hosts;
  for (const auto& host : state->hosts) all_hosts.push_back(host.fqdn);

  if (kind == PassKind::Periodic) {
    if (state->halted) return std::nullopt;
    const bool held_back = link.with_run_status(
        [now](const LinkRunStatus& status) { return status.update_retry_pending && now < status.update_retry_at; });
    if (held_back) return std::nullopt;
  }
  std::vector<std::string> to_update;
  for (const auto& host : state->hosts) {
    if (kind == PassKind::Forced || !host.halted) to_update.push_back(host.fqdn);
  }
  if (to_update.empty()) return std::nullopt;

  const auto ipv4 = fetch_external_ipv4(link);
  if (!ipv4) {
    if (kind == PassKind::Periodic) return std::nullopt;
    const std::vector<UpdateCode> codes(to_update.size(), UpdateCode::Unreachable);
    auto recorded = record_update_results(link, account.email, all_hosts, to_update, codes, std::nullopt, now);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    return UpdateCode::Unreachable;
  }
  if (services.external) {
    dynvale_account::publish_external_address(*services.external, *ipv4, "dynvale-link", link.diagnostics());
  }
  const std::string ipv4_text = external_address::ipv4_text(*ipv4);

  auto ipv6 = dynvale_account::load_ipv6_state(link);
  if (!ipv6) return std::unexpected(std::move(ipv6.error()));
  const Ipv6Decision decision = decide_ipv6(services, *ipv6, all_hosts, now, kind);
  if (auto done = withdraw_or_remove(link, *ipv6, decision, all_hosts, now); !done) {
    return std::unexpected(std::move(done.error()));
  }

  if (kind == PassKind::Periodic &&
      !dynvale_account::update_due(state->last_success, ipv4_text, decision.send, ipv6->last_sent_ipv6, now)) {
    return std::nullopt;
  }
  auto credentials = dynvale_account::load_account_credentials(link, account);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  const std::optional<std::string> ipv6_text =
      decision.send ? std::optional(local_ipv6::ipv6_text(*decision.send)) : std::nullopt;
  const auto reply = link.transport().send(dynvale_client::build_update_request(
      link.endpoints().api_base, credentials->email, credentials->password.expose().view(), to_update, ipv4_text,
      ipv6_text));
  const auto codes = reply_codes(reply, to_update.size());

  auto recorded = record_update_results(link, account.email, all_hosts, to_update, codes, ipv4_text, now);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  const bool accepted = std::any_of(codes.begin(), codes.end(),
                                    [](UpdateCode code) { return code == UpdateCode::Good || code == UpdateCode::NoChange; });
  if (*recorded && accepted && ipv6_text) {
    auto sent = dynvale_account::record_ipv6_sent(link, account.email, *ipv6_text, now);
    if (!sent) return std::unexpected(std::move(sent.error()));
  }
  apply_back_off(link, reply, codes, now);
  for (std::size_t i = 0; i < to_update.size(); ++i) {
    link.write_line("KORVANE_DYNVALE_UPDATE host=" + to_update[i] + " address=" + ipv4_text +
                    " address6=" + ipv6_text.value_or("none") + " result=" +
                    std::string(dynvale_account::update_word(codes[i])));
  }
  return pass_outcome(codes);
}

}  // namespace korvane::dynvale_update
