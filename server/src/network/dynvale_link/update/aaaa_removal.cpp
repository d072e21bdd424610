#include "network/dynvale_link/update/aaaa_removal.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record_reader.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/client/service_request.hpp"
#include "network/dynvale_link/update/retry_time.hpp"

namespace korvane::dynvale_update {
namespace {

using dynvale_client::DynvaleError;
using dynvale_client::DynvaleErrorKind;

constexpr std::uint64_t kRetryWithoutRetryAfter = 1800;

constexpr std::array<std::string_view, 8> kRemovalWords = {
    "removed", "not_present", "bad_credentials", "host_unavailable",
    "not_available", "rate_limited", "unreachable", "unexpected"};

struct RemovalReply {
  bool removed = false;
};
const json::RecordSpec& record_spec(const RemovalReply*) {
  static constexpr std::array kFields = {json::field<&RemovalReply::removed>("removed")};
  static constexpr json::RecordSpec kSpec{"RemovalReply", json::UnknownKeys::skip, kFields};
  return kSpec;
}

RemovalOutcome outcome_of(const std::optional<dynvale_client::ServiceReply>& reply) {
  if (!reply) return RemovalOutcome::Unreachable;
  switch (reply->status) {
    case 200: {
      const std::string_view body = reply->body;
      const auto first = body.find_first_not_of(" \t\r\n");
      if (first == std::string_view::npos || body[first] != '{') return RemovalOutcome::NotAvailable;
      const auto read = json::read_stored<RemovalReply>(body);
      if (!read) return RemovalOutcome::NotAvailable;
      return read->removed ? RemovalOutcome::Removed : RemovalOutcome::NotPresent;
    }
    case 401: return RemovalOutcome::BadCredentials;
    case 403: return RemovalOutcome::HostUnavailable;
    case 404:
    case 405: return RemovalOutcome::NotAvailable;
    case 429: return RemovalOutcome::RateLimited;
    default: return RemovalOutcome::Unexpected;
  }
}

dynvale_client::ServiceRequest removal_request(std::string_view api_base, std::string_view host,
                                               const dynvale_account::AccountCredentials& credentials) {
  std::string authorization =
      dynvale_client::basic_authorization(credentials.email, credentials.password.expose().view());
  auto request = dynvale_client::build_get_request(
      dynvale_client::trimmed_base(api_base) + std::string(dynvale_client::kApiPrefix) + "/hosts/" + dynvale_client::percent_encode_component(host) +
          "/ipv6",
      {{"Authorization", authorization}});
  dynvale_client::wipe_text(authorization);
  request.method = dynvale_client::RequestMethod::DELETE;
  return request;
}

}  // namespace

std::string_view removal_word(RemovalOutcome outcome) { return kRemovalWords[static_cast<std::size_t>(outcome)]; }

std::expected<RemovalOutcome, DynvaleError> delete_pending_ipv6_hosts(const dynvale_account::DynvaleLink& link,
                                                                      std::int64_t now) {
  auto state = dynvale_account::load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->account) return std::unexpected(DynvaleErrorKind::NotLinked);
  auto ipv6 = dynvale_account::load_ipv6_state(link);
  if (!ipv6) return std::unexpected(std::move(ipv6.error()));
  if (ipv6->pending_hosts.empty()) return RemovalOutcome::NotPresent;
  auto credentials = dynvale_account::load_account_credentials(link, *state->account);
  if (!credentials) return std::unexpected(std::move(credentials.error()));

  std::vector<std::string> done;
  bool any_removed = false;
  std::optional<RemovalOutcome> first_failure;
  std::optional<std::uint64_t> retry_after;
  for (const auto& host : ipv6->pending_hosts) {
    const auto reply = link.transport().send(removal_request(link.endpoints().api_base, host, *credentials));
    const RemovalOutcome outcome = outcome_of(reply);
    link.write_line("KORVANE_DYNVALE_AAAA_DELETE host=" + host + " result=" + std::string(removal_word(outcome)));
    if (outcome == RemovalOutcome::Removed || outcome == RemovalOutcome::NotPresent) {
      done.push_back(host);
      any_removed = any_removed || outcome == RemovalOutcome::Removed;
      continue;
    }
    if (!first_failure) {
      first_failure = outcome;
      if (outcome == RemovalOutcome::RateLimited) retry_after = reply->retry_after;
    }
    if (outcome == RemovalOutcome::BadCredentials || outcome == RemovalOutcome::RateLimited) break;
  }
  const RemovalOutcome overall =
      first_failure.value_or(any_removed ? RemovalOutcome::Removed : RemovalOutcome::NotPresent);

  {
    const auto lock = link.lock_state();
    auto fresh = dynvale_account::load_ipv6_state(link);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    fresh->last_delete = dynvale_store::StoredIpv6Result{std::string(removal_word(overall)), now};
    std::erase_if(fresh->pending_hosts, [&done](const std::string& host) {
      return std::find(done.begin(), done.end(), host) != done.end();
    });
    auto stored = dynvale_account::store_ipv6_state(link, *fresh);
    if (!stored) return std::unexpected(std::move(stored.error()));
  }
  if (overall == RemovalOutcome::BadCredentials) {
    auto halted = dynvale_account::halt_on_rejected_credentials(link, credentials->email);
    if (!halted) return std::unexpected(std::move(halted.error()));
  }
  if (overall == RemovalOutcome::RateLimited) {
    const std::int64_t until = seconds_after(now, retry_after.value_or(kRetryWithoutRetryAfter));
    link.with_run_status([&](dynvale_account::LinkRunStatus& status) {
      status.removal_retry_pending = true;
      status.removal_retry_at = until;
    });
  }
  return overall;
}

}  // namespace korvane::dynvale_update
