// The check and apply runs of the certificate service: one pass over the Dynvale link's hosts,
// recording every host's outcome and installing what is stored afterwards.

#include <algorithm>
#include <array>
#include <limits>

#include "admin/listener/https/prepared_certificate.hpp"
#include "admin/listener/https/service/admin_https_service.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "state/observability/operation_log/operation_events.hpp"

namespace korvane::admin_https {

namespace {

using R = AdminHttpsResult;

constexpr std::array kSeverityOrder = {
    R::dynvale_bad_credentials,
    R::dynvale_rate_limited,
    R::dynvale_unreachable,
    R::dynvale_unavailable,
    R::suspended,
    R::dynvale_rejected,
    R::invalid_certificate,
    R::storage_failed,
    R::apply_limited,
    R::received,
    R::applied,
    R::failed,
    R::pending,
    R::not_requested,
    R::current,
};

std::optional<RemoteStatus> remote_status_of(const Stored& stored, std::string_view host) {
  const StoredHost* entry = find_host_entry(stored, host);
  if (entry == nullptr || !entry->remote) return std::nullopt;
  return entry->remote->status;
}

// Whether the operation log records the outcome, and at the error level.
std::optional<bool> logged_as_failure(R result) {
  switch (result) {
    case R::received:
    case R::applied:
    case R::apply_limited:
      return false;
    case R::invalid_certificate:
    case R::storage_failed:
    case R::dynvale_bad_credentials:
    case R::dynvale_rejected:
    case R::dynvale_rate_limited:
    case R::dynvale_unreachable:
      return true;
    default:
      return std::nullopt;
  }
}

}  // namespace

AdminHttpsResult overall_result(const std::vector<RunItem>& items) {
  for (const R code : kSeverityOrder) {
    if (std::any_of(items.begin(), items.end(), [code](const RunItem& item) { return item.result == code; })) {
      return code;
    }
  }
  return R::not_linked;
}

void AdminHttps::record_remote_state(std::string_view host, RemoteStatus status, std::optional<std::string> error,
                                     std::int64_t now) {
  const auto written = change_document([&](Stored& stored) {
    host_entry(stored, host).remote = StoredRemoteState{status, error, now};
  });
  if (!written) line("KORVANE_ADMIN_HTTPS_DEGRADED stage=record result=storage_failed");
}

std::expected<void, AdminHttpsError> AdminHttps::record_run_results(const std::vector<RunItem>& items, R overall,
                                                                    std::int64_t now, bool operation_log) {
  const auto written = change_document([&](Stored& stored) {
    stored.last_result = StoredResult{overall, now};
    stored.last_check_at = now;
    for (const RunItem& item : items) host_entry(stored, item.host).last_result = StoredResult{item.result, now};
  });
  if (!written) return std::unexpected(written.error());
  if (items.empty()) line("KORVANE_ADMIN_HTTPS host= result=" + std::string(result_text(overall)));
  for (const RunItem& item : items) {
    line("KORVANE_ADMIN_HTTPS host=" + item.host + " result=" + std::string(result_text(item.result)));
    const auto failure = logged_as_failure(item.result);
    if (!operation_log || !failure || !parts_.record_event) continue;
    const operation_log::AdminCertificate event{item.host, std::string(result_text(item.result)), *failure};
    if (!parts_.record_event(event)) line("KORVANE_OPERATION_LOG_DEGRADED event=system.admin_certificate");
  }
  return {};
}

std::expected<R, AdminHttpsError> AdminHttps::run_check(std::int64_t now, bool apply) {
  std::unique_lock run(run_mutex_, std::try_to_lock);
  if (!run.owns_lock()) return std::unexpected(AdminHttpsError{AdminHttpsErrorKind::Busy});
  auto stored = load();
  if (!stored) return std::unexpected(stored.error());
  if (!stored->enabled) return std::unexpected(AdminHttpsError{AdminHttpsErrorKind::Disabled});
  auto state = dynvale_account::load_link_state(*parts_.link);
  if (!state) return std::unexpected(AdminHttpsError{AdminHttpsErrorKind::Storage});
  const auto linked = linked_certificate_hosts(*state);
  if (!linked) {
    if (auto recorded = record_run_results({}, R::not_linked, now, false); !recorded) {
      return std::unexpected(recorded.error());
    }
    return R::not_linked;
  }
  auto credentials = dynvale_account::load_account_credentials(*parts_.link, *state->account);
  if (!credentials) return std::unexpected(AdminHttpsError{AdminHttpsErrorKind::Storage});
  if (parts_.link->halt_reason() == dynvale_account::UpdateCode::BadAuth) {
    std::vector<RunItem> items;
    for (const std::string& host : linked->hosts) items.push_back({host, R::dynvale_bad_credentials});
    if (auto recorded = record_run_results(items, R::dynvale_bad_credentials, now, false); !recorded) {
      return std::unexpected(recorded.error());
    }
    return R::dynvale_bad_credentials;
  }
  const auto pruned = change_document([&](Stored& document) {
    std::erase_if(document.hosts, [&](const StoredHost& entry) {
      return std::find(linked->hosts.begin(), linked->hosts.end(), entry.host) == linked->hosts.end();
    });
  });
  if (!pruned) return std::unexpected(pruned.error());

  const std::vector<RunItem> items =
      apply ? apply_for_certificates(*linked, *credentials, now) : check_certificates(*linked, *credentials, now);
  if (std::any_of(items.begin(), items.end(),
                  [](const RunItem& item) { return item.result == R::dynvale_bad_credentials; })) {
    if (!dynvale_account::halt_on_rejected_credentials(*parts_.link, credentials->email)) {
      line("KORVANE_ADMIN_HTTPS_DEGRADED stage=halt result=storage_failed");
    }
  }
  const R overall = overall_result(items);
  if (auto recorded = record_run_results(items, overall, now, true); !recorded)
    return std::unexpected(recorded.error());
  auto after = load();
  if (!after) return std::unexpected(after.error());
  install(*after, now);
  return overall;
}

std::vector<RunItem> AdminHttps::apply_for_certificates(const LinkedHosts& linked, const Credentials& credentials,
                                                        std::int64_t now) {
  auto stored = load();
  std::vector<std::string> wanted;
  for (const std::string& host : linked.hosts) {
    const auto status = stored ? remote_status_of(*stored, host) : std::nullopt;
    if (!status || *status == RemoteStatus::not_requested) wanted.push_back(host);
  }
  if (wanted.empty()) return check_certificates(linked, credentials, now);

  const auto& base = parts_.link->endpoints().api_base;
  std::vector<RunItem> items;
  std::optional<std::int64_t> limited_until;
  for (const std::string& host : wanted) {
    if (limited_until) {
      items.push_back({host, R::apply_limited});
      continue;
    }
    const auto reply = parts_.link->transport().send(
        build_apply_request(base, host, credentials.email, credentials.password.expose().view()));
    const auto answer = parse_apply_reply(reply);
    R result = R::applied;
    if (answer && answer->status == RemoteStatus::issued) {
      result = fetch_host_certificate(host, credentials, now);
    } else if (answer) {
      if (answer->http_status == 202) {
        const auto counted = change_document([now](Stored& document) {
          document.requests.push_back(now);
          std::erase_if(document.requests, [now](std::int64_t at) { return now - at >= kQuotaWindowSeconds; });
        });
        if (!counted) line("KORVANE_ADMIN_HTTPS_DEGRADED stage=request_count result=storage_failed");
      }
      record_remote_state(host, answer->status, std::nullopt, now);
    } else if (answer.error().kind == ServiceFailureKind::RateLimited && answer.error().retry_after_seconds &&
               *answer.error().retry_after_seconds > kLongestRateLimitWait) {
      const std::int64_t wait = *answer.error().retry_after_seconds;
      limited_until =
          now > std::numeric_limits<std::int64_t>::max() - wait ? std::numeric_limits<std::int64_t>::max() : now + wait;
      result = R::apply_limited;
    } else {
      result = failure_result(answer.error().kind);
    }
    items.push_back({host, result});
    if (result == R::dynvale_bad_credentials || result == R::dynvale_rate_limited) break;
  }
  const auto limit_written = change_document([&](Stored& document) { document.apply_not_before = limited_until; });
  if (!limit_written) {
    for (RunItem& item : items) item.result = R::storage_failed;
  }
  return items;
}

std::vector<RunItem> AdminHttps::check_certificates(const LinkedHosts& linked, const Credentials& credentials,
                                                    std::int64_t now) {
  auto stored = load();
  if (!stored) {
    std::vector<RunItem> items;
    for (const std::string& host : linked.hosts) items.push_back({host, R::storage_failed});
    return items;
  }
  if (linked.hosts.size() == 1) {
    const auto status = remote_status_of(*stored, linked.hosts.front());
    if (status == RemoteStatus::pending || status == RemoteStatus::failed) {
      return {{linked.hosts.front(), fetch_host_certificate(linked.hosts.front(), credentials, now)}};
    }
  }
  const auto reply = parts_.link->transport().send(dynvale_client::build_host_list_request(
      parts_.link->endpoints().api_base, credentials.email, credentials.password.expose().view()));
  const auto listed = parse_host_list_reply(reply, linked.hosts);
  std::vector<RunItem> items;
  for (std::size_t i = 0; i < linked.hosts.size(); ++i) {
    const std::string& host = linked.hosts[i];
    if (!listed) {
      items.push_back({host, failure_result(listed.error().kind)});
    } else {
      items.push_back({host, evaluate_listed_host(host, (*listed)[i], *stored, credentials, now)});
    }
  }
  return items;
}

R AdminHttps::evaluate_listed_host(const std::string& host, const HostListEntry& listed, const Stored& stored,
                                   const Credentials& credentials, std::int64_t now) {
  if (!listed) return failure_result(listed.error().kind);
  const StoredHost* entry = find_host_entry(stored, host);
  switch (listed->status) {
    case RemoteStatus::not_requested:
      record_remote_state(host, RemoteStatus::not_requested, std::nullopt, now);
      return R::not_requested;
    case RemoteStatus::pending:
      record_remote_state(host, RemoteStatus::pending, std::nullopt, now);
      return R::pending;
    case RemoteStatus::issued:
      if (entry != nullptr && entry->certificate && listed->fingerprint == entry->certificate->fingerprint &&
          served_fingerprint(*parts_.serving, host) == entry->certificate->fingerprint) {
        record_remote_state(host, RemoteStatus::issued, std::nullopt, now);
        return R::current;
      }
      return fetch_host_certificate(host, credentials, now);
    case RemoteStatus::failed:
      if (entry != nullptr && entry->remote && entry->remote->status == RemoteStatus::failed) {
        record_remote_state(host, RemoteStatus::failed, entry->remote->error, now);
        return R::failed;
      }
      return fetch_host_certificate(host, credentials, now);
  }
  return R::dynvale_unreachable;
}

R AdminHttps::fetch_host_certificate(const std::string& host, const Credentials& credentials, std::int64_t now) {
  const auto reply = parts_.link->transport().send(build_fetch_request(
      parts_.link->endpoints().api_base, host, credentials.email, credentials.password.expose().view()));
  auto answer = parse_certificate_reply(reply);
  if (!answer) return failure_result(answer.error().kind);
  if (std::holds_alternative<FetchNotRequested>(*answer)) {
    record_remote_state(host, RemoteStatus::not_requested, std::nullopt, now);
    return R::not_requested;
  }
  if (std::holds_alternative<FetchPending>(*answer)) {
    record_remote_state(host, RemoteStatus::pending, std::nullopt, now);
    return R::pending;
  }
  if (auto* failed = std::get_if<FetchFailed>(&*answer)) {
    record_remote_state(host, RemoteStatus::failed, failed->error, now);
    return R::failed;
  }
  const FetchIssued& issued = std::get<FetchIssued>(*answer);
  record_remote_state(host, RemoteStatus::issued, std::nullopt, now);
  auto prepared = build_certified_key(issued.chain_pem, issued.key_pem.expose().view(), host, now);
  if (!prepared) {
    line("KORVANE_ADMIN_HTTPS_INVALID_CERTIFICATE host=" + host +
         " reason=" + std::string(to_string(prepared.error())));
    return R::invalid_certificate;
  }
  auto stored = load();
  if (!stored) return R::storage_failed;
  const StoredHost* entry = find_host_entry(*stored, host);
  if (entry != nullptr && entry->certificate && entry->certificate->fingerprint == prepared->fingerprint &&
      served_fingerprint(*parts_.serving, host) == prepared->fingerprint) {
    return R::current;
  }
  const auto sealed_chain = seal_stored_secret(parts_.link->database(), issued.chain_pem);
  const auto sealed_key = seal_stored_secret(parts_.link->database(), issued.key_pem.expose().view());
  if (!sealed_chain || !sealed_key) return R::storage_failed;
  const auto written = change_document([&](Stored& document) {
    host_entry(document, host).certificate =
        StoredCertificate{host, prepared->fingerprint, prepared->not_after, now, *sealed_chain, *sealed_key};
  });
  return written ? R::received : R::storage_failed;
}

}  // namespace korvane::admin_https
