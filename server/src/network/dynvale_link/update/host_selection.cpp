#include "network/dynvale_link/update/host_selection.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <boost/json/object.hpp>

#include "ascii_case.hpp"
#include "base/json/record_reader.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/account/service_queries.hpp"
#include "network/dynvale_link/account/sign_in.hpp"
#include "network/dynvale_link/client/dynvale_texts.hpp"
#include "network/dynvale_link/client/service_request.hpp"
#include "network/dynvale_link/update/aaaa_removal.hpp"
#include "unicode_fold.hpp"

namespace korvane::dynvale_update {
namespace {

using dynvale_account::DynvaleLink;
using dynvale_client::DynvaleError;
using dynvale_client::DynvaleErrorKind;

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The new selection stored; the hosts that left it, in stored order.
std::expected<std::vector<std::string>, DynvaleError> store_selection(const DynvaleLink& link,
                                                                      const std::vector<std::string>& names) {
  auto state = dynvale_account::load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->account) return std::unexpected(DynvaleErrorKind::NotLinked);
  std::vector<std::string> removed;
  for (const auto& host : state->hosts) {
    if (!contains(names, host.fqdn)) removed.push_back(host.fqdn);
  }
  std::vector<dynvale_store::StoredHost> hosts;
  hosts.reserve(names.size());
  for (const auto& name : names) {
    const auto kept = std::find_if(state->hosts.begin(), state->hosts.end(),
                                   [&name](const dynvale_store::StoredHost& host) { return host.fqdn == name; });
    dynvale_store::StoredHost host{name, std::nullopt, std::nullopt};
    if (kept != state->hosts.end()) host.result = kept->result;
    hosts.push_back(std::move(host));
  }
  if (!state->primary || !contains(names, *state->primary)) {
    state->primary = names.empty() ? std::nullopt : std::optional(names.front());
  }
  state->hosts = std::move(hosts);
  state->last_success.reset();
  state->last_result.reset();
  state->halted.reset();
  state->registration_outcome.reset();
  if (auto stored = dynvale_account::store_link_state(link, *state); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return removed;
}

// Hosts that left are queued while a record was sent; hosts selected again leave the queue
// while publication is on. Whether a host that left is now queued.
std::expected<bool, DynvaleError> queue_removals(const DynvaleLink& link, const std::vector<std::string>& names,
                                                 const std::vector<std::string>& removed) {
  auto ipv6 = dynvale_account::load_ipv6_state(link);
  if (!ipv6) return std::unexpected(std::move(ipv6.error()));
  if (ipv6->last_sent_ipv6) {
    for (const auto& host : removed) {
      if (!contains(ipv6->pending_hosts, host)) ipv6->pending_hosts.push_back(host);
    }
  }
  if (ipv6->register_ipv6) {
    std::erase_if(ipv6->pending_hosts, [&names](const std::string& host) { return contains(names, host); });
  }
  if (auto stored = dynvale_account::store_ipv6_state(link, *ipv6); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return std::any_of(removed.begin(), removed.end(),
                     [&ipv6](const std::string& host) { return contains(ipv6->pending_hosts, host); });
}

std::string trimmed_lower(std::string_view text) {
  return encoding::ascii_lowercase(encoding::trim_unicode_space(text));
}

}  // namespace

std::vector<std::string> selected_host_names(const dynvale_store::StoredLink& state) {
  std::vector<std::string> names;
  names.reserve(state.hosts.size());
  for (const auto& host : state.hosts) names.push_back(host.fqdn);
  return names;
}

std::expected<dynvale_store::HostList, DynvaleError> list_hosts(const DynvaleLink& link) {
  auto state = dynvale_account::load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->account) return std::unexpected(DynvaleErrorKind::NotLinked);
  auto credentials = dynvale_account::load_account_credentials(link, *state->account);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  auto hosts = dynvale_account::list_remote_hosts(link, *credentials);
  if (!hosts && hosts.error().kind == DynvaleErrorKind::BadCredentials) {
    if (auto halted = dynvale_account::halt_on_rejected_credentials(link, credentials->email); !halted) {
      return std::unexpected(std::move(halted.error()));
    }
  }
  return hosts;
}

std::expected<void, DynvaleError> select_hosts(const DynvaleLink& link, const std::vector<std::string>& requested,
                                               std::int64_t now) {
  std::vector<std::string> names;
  for (const auto& text : requested) {
    auto name = dynvale_client::normalize_fqdn(text);
    if (!name) return std::unexpected(std::move(name.error()));
    if (!contains(names, *name)) names.push_back(std::move(*name));
  }
  if (names.size() > kMostSelectedHosts) return std::unexpected(DynvaleErrorKind::Invalid);

  bool removal_due = false;
  {
    const auto lock = link.lock_state();
    auto removed = store_selection(link, names);
    if (!removed) return std::unexpected(std::move(removed.error()));
    auto queued = queue_removals(link, names, *removed);
    if (!queued) return std::unexpected(std::move(queued.error()));
    removal_due = *queued;
  }
  link.clear_update_retry();
  if (removal_due) {
    if (auto run = delete_pending_ipv6_hosts(link, now); !run) {
      link.write_line("KORVANE_DYNVALE_LINK_DEGRADED stage=aaaa_delete error=" + run.error().text());
    }
  }
  link.account_signal().notify_one();
  link.hosts_signal().notify_one();
  // The admin listener's certificates follow the selected hosts.
  link.change_signal().notify_one();
  return {};
}

std::expected<std::string, DynvaleError> claim_host(const DynvaleLink& link, std::string_view hostname,
                                                    std::string_view domain, std::int64_t now) {
  const std::string label = trimmed_lower(hostname);
  const std::string under = trimmed_lower(domain);
  if (label.empty() || label.size() > dynvale_account::kLongestLabel || under.empty() ||
      under.size() > dynvale_account::kLongestDomain) {
    return std::unexpected(DynvaleErrorKind::Invalid);
  }
  auto selection = dynvale_account::load_link_state(link);
  if (!selection) return std::unexpected(std::move(selection.error()));
  std::vector<std::string> names = selected_host_names(*selection);
  if (names.size() >= kMostSelectedHosts) return std::unexpected(DynvaleErrorKind::Invalid);

  auto state = dynvale_account::load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->account) return std::unexpected(DynvaleErrorKind::NotLinked);
  auto credentials = dynvale_account::load_account_credentials(link, *state->account);
  if (!credentials) return std::unexpected(std::move(credentials.error()));

  boost::json::object body;
  body["domain"] = under;
  body["hostname"] = label;
  std::string authorization =
      dynvale_client::basic_authorization(credentials->email, credentials->password.expose().view());
  const auto request = dynvale_client::build_json_request(
      dynvale_client::trimmed_base(link.endpoints().api_base) + std::string(dynvale_client::kApiPrefix) + "/hosts",
      {{"Authorization", authorization}}, body);
  dynvale_client::wipe_text(authorization);
  const auto reply = link.transport().send(request);
  if (!reply || reply->status != 201) return std::unexpected(dynvale_client::service_error_from_reply(reply));
  const auto created = json::read_stored<dynvale_store::CreatedHost>(reply->body);
  if (!created) return std::unexpected(DynvaleErrorKind::Unexpected);
  auto name = dynvale_client::normalize_fqdn(created->fqdn);
  if (!name) return std::unexpected(std::move(name.error()));

  if (!contains(names, *name)) names.push_back(*name);
  if (auto selected = select_hosts(link, names, now); !selected) return std::unexpected(std::move(selected.error()));
  return std::move(*name);
}

}  // namespace korvane::dynvale_update
