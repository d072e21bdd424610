#include "admin/listener/https/service/admin_https_service.hpp"

#include <algorithm>
#include <limits>

#include "admin/listener/https/check_schedule.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/client/dynvale_texts.hpp"

namespace korvane::admin_https {

namespace {

constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return a > kLatest - b ? kLatest : a + b; }

std::string time_text(std::int64_t seconds) { return dynvale_client::format_utc_timestamp(seconds); }

std::string_view remote_status_text(RemoteStatus status) {
  return variant_names(RemoteStatus{})[static_cast<std::size_t>(status)];
}

CertificateSummaryView certificate_view(const StoredCertificate& certificate) {
  return {certificate.host, time_text(certificate.not_after), time_text(certificate.received_at)};
}
RemoteStateView remote_view(const StoredRemoteState& remote) {
  return {std::string(remote_status_text(remote.status)), remote.error, time_text(remote.at)};
}
ResultView result_view(const StoredResult& result) {
  return {std::string(result_text(result.code)), time_text(result.at)};
}

}  // namespace

std::optional<LinkedHosts> linked_certificate_hosts(const dynvale_store::StoredLink& state) {
  if (!state.account || !state.primary) return std::nullopt;
  LinkedHosts linked;
  linked.primary = *state.primary;
  for (const auto& host : state.hosts) linked.hosts.push_back(host.fqdn);
  return linked;
}

AdminHttps::AdminHttps(AdminHttpsParts parts) : parts_(std::move(parts)) {}

void AdminHttps::line(std::string_view text) const { *parts_.diagnostics << text << '\n' << std::flush; }

std::expected<Stored, AdminHttpsError> AdminHttps::load() const {
  return load_admin_https_state(parts_.link->database(), *parts_.diagnostics);
}

std::expected<void, AdminHttpsError> AdminHttps::change_document(const std::function<void(Stored&)>& change) {
  std::lock_guard lock(operation_mutex_);
  auto stored = load();
  if (!stored) return std::unexpected(stored.error());
  change(*stored);
  return store_admin_https_state(parts_.link->database(), *stored);
}

std::expected<std::optional<LinkedHosts>, AdminHttpsError> AdminHttps::load_linked_hosts() const {
  auto state = dynvale_account::load_link_state(*parts_.link);
  if (!state) return std::unexpected(AdminHttpsError{AdminHttpsErrorKind::Storage});
  return linked_certificate_hosts(*state);
}

void AdminHttps::set_external_access(std::function<bool()> external_access) {
  std::lock_guard lock(external_mutex_);
  parts_.external_access = std::move(external_access);
}

bool AdminHttps::external_access() const {
  std::lock_guard lock(external_mutex_);
  return parts_.external_access && parts_.external_access();
}

std::vector<std::string> AdminHttps::served_host_names() const {
  std::shared_lock lock(served_mutex_);
  return served_host_names_;
}

std::expected<void, AdminHttpsError> AdminHttps::pass_manual_check_gate(std::int64_t now) {
  std::lock_guard lock(gate_mutex_);
  if (last_manual_run_) {
    const std::int64_t open_at = saturating_add(*last_manual_run_, kManualRunSpacing);
    if (now < open_at) return std::unexpected(AdminHttpsError{AdminHttpsErrorKind::TooSoon, open_at - now});
  }
  last_manual_run_ = now;
  return {};
}

std::expected<AdminHttpsResult, AdminHttpsError> AdminHttps::manual_run(std::int64_t now, bool apply) {
  if (auto gate = pass_manual_check_gate(now); !gate) return std::unexpected(gate.error());
  return run_check(now, apply);
}

void AdminHttps::install(const Stored& stored, std::int64_t now) {
  auto state = dynvale_account::load_link_state(*parts_.link);
  if (!state) {
    line("KORVANE_ADMIN_HTTPS_DEGRADED stage=install result=link_unreadable");
    return;
  }
  const auto linked = linked_certificate_hosts(*state);
  InstalledHosts desired;
  std::vector<const StoredCertificate*> certificates;
  if (linked) {
    desired.primary = linked->primary;
    for (const std::string& host : linked->hosts) {
      const StoredHost* entry = find_host_entry(stored, host);
      if (entry == nullptr || !entry->certificate) continue;
      desired.hosts.emplace_back(host, entry->certificate->fingerprint);
      certificates.push_back(&*entry->certificate);
    }
  }
  const auto installed = installed_hosts(*parts_.serving);
  if ((installed && *installed == desired) || (!installed && desired.hosts.empty())) return;

  std::vector<HostCertificate> entries;
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    const std::string& host = desired.hosts[i].first;
    const auto chain = open_stored_secret(parts_.link->database(), certificates[i]->chain);
    const auto key = chain ? open_stored_secret(parts_.link->database(), certificates[i]->key)
                           : std::expected<protocol::SecretBytes, AdminHttpsError>(std::unexpected(chain.error()));
    std::optional<AdminHttpsResult> outcome;
    if (!chain || !key) {
      outcome = AdminHttpsResult::storage_failed;
    } else if (auto prepared = build_certified_key(chain->expose().view(), key->expose().view(), host, now)) {
      entries.push_back({host, std::move(*prepared)});
    } else {
      outcome = AdminHttpsResult::invalid_certificate;
    }
    if (outcome) {
      line("KORVANE_ADMIN_HTTPS_DEGRADED stage=install host=" + host + " result=" + std::string(result_text(*outcome)));
    }
  }
  install_certificate_set(*parts_.serving, entries, desired.primary);
  std::vector<std::string> names;
  std::vector<HttpsStoreCertificate> for_client;
  for (const auto& entry : entries) {
    names.push_back(entry.host);
    for_client.push_back({entry.host, entry.certificate.not_after, entry.certificate.key});
  }
  if (parts_.client_store) {
    parts_.client_store->replace(desired.primary, entries.empty() ? std::nullopt : std::make_optional(for_client));
  }
  std::unique_lock lock(served_mutex_);
  served_host_names_ = std::move(names);
}

std::expected<AdminHttpsStatus, AdminHttpsError> AdminHttps::set_enabled(bool enabled, std::int64_t now) {
  if (enabled) {
    auto linked = load_linked_hosts();
    if (!linked) return std::unexpected(linked.error());
    if (!*linked) return std::unexpected(AdminHttpsError{AdminHttpsErrorKind::NotLinked});
  }
  if (auto written = change_document([enabled](Stored& stored) { stored.enabled = enabled; }); !written) {
    return std::unexpected(written.error());
  }
  parts_.serving->set_enabled_clearing_restore(enabled);
  line(std::string("KORVANE_ADMIN_HTTPS enabled=") + (enabled ? "true" : "false"));
  if (enabled) {
    if (auto stored = load()) install(*stored, now);
    if (pass_manual_check_gate(now)) {
      auto ran = run_check(now, false);
      if (!ran && ran.error().kind != AdminHttpsErrorKind::Busy) return std::unexpected(ran.error());
    }
  }
  wake_.notify_one();
  return status(now);
}

void AdminHttps::restore(std::int64_t now) {
  auto stored = load();
  if (!stored) {
    parts_.serving->set_restore_pending(true);
    line("KORVANE_ADMIN_HTTPS_DEGRADED stage=restore result=storage_failed");
    return;
  }
  parts_.serving->set_enabled_clearing_restore(stored->enabled);
  install(*stored, now);
}

std::expected<std::optional<AdminHttpsResult>, AdminHttpsError> AdminHttps::tick(std::int64_t now) {
  if (parts_.serving->snapshot().unreadable) restore(now);
  auto stored = load();
  if (!stored) return std::unexpected(stored.error());
  bool due_now = false;
  if (stored->enabled) {
    install(*stored, now);
    auto linked = load_linked_hosts();
    if (!linked) return std::unexpected(linked.error());
    if (*linked) {
      due_now = std::any_of((*linked)->hosts.begin(), (*linked)->hosts.end(),
                            [&](const std::string& host) { return find_host_entry(*stored, host) == nullptr; });
    }
  }
  if (!due_now) {
    const auto next = next_admin_https_check(*stored);
    if (!next || now < *next) return std::optional<AdminHttpsResult>{};
  }
  auto ran = run_check(now, false);
  if (ran) return std::optional<AdminHttpsResult>(*ran);
  if (ran.error().kind == AdminHttpsErrorKind::Disabled || ran.error().kind == AdminHttpsErrorKind::Busy) {
    return std::optional<AdminHttpsResult>{};
  }
  return std::unexpected(ran.error());
}

std::expected<AdminHttpsStatus, AdminHttpsError> AdminHttps::status(std::int64_t now) {
  auto stored = load();
  if (!stored) return std::unexpected(stored.error());
  auto linked = load_linked_hosts();
  if (!linked) return std::unexpected(linked.error());
  AdminHttpsStatus status;
  status.service = dynvale_client::trimmed_base(parts_.link->endpoints().api_base);
  status.linked = linked->has_value();
  status.enabled = stored->enabled;
  if (!stored->enabled) {
    status.serving = "off";
  } else if (!external_access()) {
    status.serving = "not_external";
  } else {
    status.serving = std::string(to_string(serving_mode(*parts_.serving, now)));
  }
  if (*linked) {
    status.fqdn = (*linked)->primary;
    for (const std::string& host : (*linked)->hosts) {
      HostRowView row;
      row.host = host;
      row.primary = host == (*linked)->primary;
      const StoredHost* entry = find_host_entry(*stored, host);
      if (entry != nullptr) {
        if (entry->certificate) row.certificate = certificate_view(*entry->certificate);
        if (entry->remote) row.remote = remote_view(*entry->remote);
        if (entry->last_result) row.last_result = result_view(*entry->last_result);
      }
      if (entry == nullptr || !entry->remote || entry->remote->status == RemoteStatus::not_requested) {
        ++status.quota_required;
      }
      status.hosts.push_back(std::move(row));
    }
    const auto primary_row =
        std::find_if(status.hosts.begin(), status.hosts.end(), [](const HostRowView& row) { return row.primary; });
    if (primary_row != status.hosts.end()) {
      status.certificate = primary_row->certificate;
      status.remote = primary_row->remote;
    }
    if (const auto next = next_admin_https_check(*stored)) status.next_check_at = time_text(std::max(*next, now));
  }
  if (stored->last_result) status.last_result = result_view(*stored->last_result);
  if (stored->apply_not_before && *stored->apply_not_before > now) {
    status.apply_not_before = time_text(*stored->apply_not_before);
  }
  status.quota_recent = std::count_if(stored->requests.begin(), stored->requests.end(),
                                      [now](std::int64_t at) { return now - at < kQuotaWindowSeconds; });
  return status;
}

}  // namespace korvane::admin_https
