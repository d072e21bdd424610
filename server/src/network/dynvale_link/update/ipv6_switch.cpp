#include "network/dynvale_link/update/ipv6_switch.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/update/host_selection.hpp"

namespace korvane::dynvale_update {
namespace {

using dynvale_account::DynvaleLink;
using dynvale_account::LinkRunStatus;
using dynvale_client::DynvaleError;
using dynvale_client::DynvaleErrorKind;

void queue_hosts(dynvale_store::StoredIpv6& ipv6, const std::vector<std::string>& hosts) {
  for (const auto& host : hosts) {
    if (std::find(ipv6.pending_hosts.begin(), ipv6.pending_hosts.end(), host) == ipv6.pending_hosts.end()) {
      ipv6.pending_hosts.push_back(host);
    }
  }
}

// The record sent is forgotten and the hosts queued for its removal.
void forget_sent_record(dynvale_store::StoredIpv6& ipv6, const std::vector<std::string>& hosts) {
  ipv6.last_sent_ipv6.reset();
  ipv6.last_sent_at = 0;
  queue_hosts(ipv6, hosts);
}

// Under the link lock: the IPv6 state loaded, changed and stored; the stored state.
template <class Change>
std::expected<dynvale_store::StoredIpv6, DynvaleError> change_ipv6_state(const DynvaleLink& link, Change&& change) {
  const auto lock = link.lock_state();
  auto ipv6 = dynvale_account::load_ipv6_state(link);
  if (!ipv6) return std::unexpected(std::move(ipv6.error()));
  std::forward<Change>(change)(*ipv6);
  if (auto stored = dynvale_account::store_ipv6_state(link, *ipv6); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return std::move(*ipv6);
}

// The release's steps after the flag is set.
std::expected<bool, DynvaleError> release_with_flag_set(const DynvaleLink& link, std::int64_t now) {
  auto state = dynvale_account::load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  const std::vector<std::string> hosts = selected_host_names(*state);
  auto ipv6 = change_ipv6_state(link, [&hosts](dynvale_store::StoredIpv6& stored) {
    if (stored.last_sent_ipv6) forget_sent_record(stored, hosts);
  });
  if (!ipv6) return std::unexpected(std::move(ipv6.error()));

  bool may_remain = false;
  if (state->account && !ipv6->pending_hosts.empty()) {
    const auto run = delete_pending_ipv6_hosts(link, now);
    may_remain = !run || (*run != RemovalOutcome::Removed && *run != RemovalOutcome::NotPresent);
  }
  {
    const auto lock = link.lock_state();
    auto fresh = dynvale_account::load_link_state(link);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    dynvale_store::StoredLink released;
    released.device_seed = fresh->device_seed;
    if (auto stored = dynvale_account::store_link_state(link, released); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
  }
  auto reset = change_ipv6_state(link, [](dynvale_store::StoredIpv6& stored) {
    stored.last_sent_ipv6.reset();
    stored.last_sent_at = 0;
    stored.pending_hosts.clear();
    stored.last_delete.reset();
  });
  if (!reset) return std::unexpected(std::move(reset.error()));
  link.with_run_status([](LinkRunStatus& status) { status.ipv6_reachability.reset(); });
  link.hosts_signal().notify_one();
  return may_remain;
}

}  // namespace

std::expected<std::optional<RemovalOutcome>, DynvaleError> set_ipv6_registration(const DynvaleLink& link, bool on,
                                                                                 std::int64_t now) {
  auto state = dynvale_account::load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  const std::vector<std::string> hosts = selected_host_names(*state);
  auto ipv6 = change_ipv6_state(link, [on, &hosts](dynvale_store::StoredIpv6& stored) {
    stored.register_ipv6 = on;
    if (on) {
      std::erase_if(stored.pending_hosts, [&hosts](const std::string& host) {
        return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
      });
    } else if (stored.last_sent_ipv6) {
      forget_sent_record(stored, hosts);
    }
  });
  if (!ipv6) return std::unexpected(std::move(ipv6.error()));
  if (on) {
    link.account_signal().notify_one();
    return std::nullopt;
  }
  if (ipv6->pending_hosts.empty() || !state->account) return std::nullopt;
  auto run = delete_pending_ipv6_hosts(link, now);
  if (!run) return std::unexpected(std::move(run.error()));
  return *run;
}

std::expected<RemovalOutcome, DynvaleError> withdraw_ipv6_records(const DynvaleLink& link, std::int64_t now) {
  auto state = dynvale_account::load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->account || !state->primary) return std::unexpected(DynvaleErrorKind::NotLinked);
  const std::vector<std::string> hosts = selected_host_names(*state);
  auto ipv6 = change_ipv6_state(link, [&hosts](dynvale_store::StoredIpv6& stored) {
    stored.register_ipv6 = false;
    forget_sent_record(stored, hosts);
  });
  if (!ipv6) return std::unexpected(std::move(ipv6.error()));
  link.clear_update_retry();
  return delete_pending_ipv6_hosts(link, now);
}

std::expected<bool, DynvaleError> release_account(const DynvaleLink& link, std::int64_t now) {
  link.with_run_status([](LinkRunStatus& status) { status.releasing = true; });
  auto released = release_with_flag_set(link, now);
  link.with_run_status([](LinkRunStatus& status) { status.releasing = false; });
  // Without an account the admin listener's certificates for its hosts go at the next check.
  if (released) link.change_signal().notify_one();
  return released;
}

}  // namespace korvane::dynvale_update
