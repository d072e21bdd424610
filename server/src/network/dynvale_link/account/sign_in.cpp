#include "network/dynvale_link/account/sign_in.hpp"

#include <algorithm>

#include "base/json/record_reader.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/client/dynvale_texts.hpp"
#include "network/dynvale_link/client/service_request.hpp"

namespace korvane::dynvale_account {

std::expected<dynvale_store::HostList, DynvaleError> list_remote_hosts(const DynvaleLink& link,
                                                                       const AccountCredentials& credentials) {
  const auto reply = link.transport().send(dynvale_client::build_host_list_request(
      link.endpoints().api_base, credentials.email, credentials.password.expose().view()));
  if (!reply || reply->status != 200) return std::unexpected(dynvale_client::service_error_from_reply(reply));
  auto hosts = json::read_stored<dynvale_store::HostList>(reply->body);
  if (!hosts) return std::unexpected(DynvaleErrorKind::Unexpected);
  return std::move(*hosts);
}

std::expected<dynvale_store::HostList, DynvaleError> link_account(const DynvaleLink& link, std::string_view email,
                                                                  const protocol::SecretBytes& password) {
  auto address = dynvale_client::validate_email(email);
  if (!address) return std::unexpected(std::move(address.error()));
  if (password.empty() || password.size() > kLongestPassword) return std::unexpected(DynvaleErrorKind::Invalid);
  AccountCredentials credentials{*address, password};
  auto hosts = list_remote_hosts(link, credentials);
  if (!hosts) return std::unexpected(std::move(hosts.error()));
  auto sealed = seal_secret_text(link, password.expose().view());
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  {
    const auto lock = link.lock_state();
    auto state = load_link_state(link);
    if (!state) return std::unexpected(std::move(state.error()));
    set_link_account(*state, std::move(*address), std::move(*sealed));
    state->registration.reset();
    state->registration_outcome.reset();
    if (auto stored = store_link_state(link, *state); !stored) return std::unexpected(std::move(stored.error()));
  }
  link.account_signal().notify_one();
  link.hosts_signal().notify_one();
  link.change_signal().notify_one();
  return std::move(*hosts);
}

std::expected<void, DynvaleError> set_primary_host(const DynvaleLink& link, std::string_view host) {
  auto name = dynvale_client::normalize_fqdn(host);
  if (!name) return std::unexpected(std::move(name.error()));
  {
    const auto lock = link.lock_state();
    auto state = load_link_state(link);
    if (!state) return std::unexpected(std::move(state.error()));
    if (!state->account || state->hosts.empty()) return std::unexpected(DynvaleErrorKind::NotLinked);
    const bool held = std::any_of(state->hosts.begin(), state->hosts.end(),
                                  [&](const dynvale_store::StoredHost& stored) { return stored.fqdn == *name; });
    if (!held) return std::unexpected(DynvaleErrorKind::Invalid);
    if (state->primary != *name) {
      state->primary = *name;
      if (auto stored = store_link_state(link, *state); !stored) return stored;
    }
  }
  link.hosts_signal().notify_one();
  link.change_signal().notify_one();
  return {};
}

}  // namespace korvane::dynvale_account
