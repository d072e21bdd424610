#include "network/dynvale_link/account/link_state.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "ascii_case.hpp"
#include "storage/dynvale/dynvale_state_store.hpp"

namespace korvane::dynvale_account {
namespace {

constexpr std::array<std::string_view, 11> kUpdateWords = {"good",  "nochg", "badauth",      "nohost",
                                                           "notfqdn", "abuse", "dnserr",     "911",
                                                           "rate_limited", "unreachable", "unexpected"};
constexpr std::int64_t kSuccessLifetime = 86399;

}  // namespace

std::string_view update_word(UpdateCode code) { return kUpdateWords[static_cast<std::size_t>(code)]; }

std::optional<UpdateCode> update_code_of(std::string_view word) {
  for (std::size_t i = 0; i < kUpdateWords.size(); ++i) {
    if (kUpdateWords[i] == word) return static_cast<UpdateCode>(i);
  }
  return std::nullopt;
}

std::expected<StoredLink, DynvaleError> load_link_state(const DynvaleLink& link) {
  auto state = dynvale_store::read_link_state(link.database());
  if (state) return std::move(*state);
  if (state.error().kind == dynvale_store::DynvaleStoreErrorKind::Unreadable) {
    link.write_line("KORVANE_DYNVALE_LINK_UNREADABLE error=" + state.error().message);
  }
  return std::unexpected(DynvaleErrorKind::Storage);
}

std::expected<void, DynvaleError> store_link_state(const DynvaleLink& link, const StoredLink& state) {
  if (!dynvale_store::write_link_state(link.database(), state)) return std::unexpected(DynvaleErrorKind::Storage);
  link.publish_halt_reason(halt_reason(state));
  return {};
}

void set_link_account(StoredLink& state, std::string email, std::string sealed_password) {
  if (!state.account || !encoding::equal_ignoring_ascii_case(state.account->email, email)) {
    state.hosts.clear();
    state.primary.reset();
    state.last_success.reset();
    state.last_result.reset();
  }
  state.account = dynvale_store::StoredAccount{std::move(email), std::move(sealed_password)};
  state.halted.reset();
}

std::optional<UpdateCode> halt_reason(const StoredLink& state) {
  if (state.halted) return update_code_of(*state.halted);
  for (const auto& host : state.hosts) {
    if (host.halted) return update_code_of(*host.halted);
  }
  return std::nullopt;
}

bool update_due(const std::optional<dynvale_store::StoredSuccess>& last_success, std::string_view ipv4,
                const std::optional<std::array<std::uint8_t, 16>>& ipv6,
                const std::optional<std::string>& last_sent_ipv6, std::int64_t now) {
  if (!last_success || last_success->ip != ipv4) return true;
  if (now - last_success->at > kSuccessLifetime) return true;
  if (!ipv6) return false;
  if (!last_sent_ipv6) return true;
  in6_addr sent{};
  if (::inet_pton(AF_INET6, last_sent_ipv6->c_str(), &sent) != 1) return true;
  return std::memcmp(sent.s6_addr, ipv6->data(), ipv6->size()) != 0;
}

std::expected<std::optional<std::string>, DynvaleError> linked_primary_host(const DynvaleLink& link) {
  auto state = load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->account) return std::optional<std::string>();
  return state->primary;
}

std::expected<StoredIpv6, DynvaleError> load_ipv6_state(const DynvaleLink& link) {
  auto read = dynvale_store::read_ipv6_state(link.database());
  StoredIpv6 state;
  if (read) {
    state = std::move(*read);
  } else if (read.error().kind == dynvale_store::DynvaleStoreErrorKind::Unreadable) {
    link.write_line("KORVANE_DYNVALE_IPV6_UNREADABLE error=" + read.error().message);
  } else {
    return std::unexpected(DynvaleErrorKind::Storage);
  }
  // The layout before per-host lists: a pending removal stands for every stored host.
  if (state.delete_pending && state.pending_hosts.empty()) {
    auto main = load_link_state(link);
    if (!main) return std::unexpected(std::move(main.error()));
    for (const auto& host : main->hosts) state.pending_hosts.push_back(host.fqdn);
  }
  return state;
}

std::expected<void, DynvaleError> store_ipv6_state(const DynvaleLink& link, const StoredIpv6& state) {
  if (!dynvale_store::write_ipv6_state(link.database(), state)) return std::unexpected(DynvaleErrorKind::Storage);
  return {};
}

std::expected<void, DynvaleError> record_ipv6_sent(const DynvaleLink& link, std::string_view email,
                                                   std::string_view address, std::int64_t now) {
  const auto lock = link.lock_state();
  if (link.releasing()) return {};
  auto account = load_link_state(link);
  if (!account) return std::unexpected(std::move(account.error()));
  if (!account->account || account->account->email != email) return {};
  auto state = load_ipv6_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  state->last_sent_ipv6 = std::string(address);
  state->last_sent_at = now;
  return store_ipv6_state(link, *state);
}

}  // namespace korvane::dynvale_account
