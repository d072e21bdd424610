#include "admin/access/session_auth/admin_authentication.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "admin/access/session_auth/origin_check.hpp"
#include "admin/listener/http/request_body.hpp"

namespace korvane::admin_session_auth {
namespace {

constexpr std::string_view kOutsidePeersVariable = "KORVANE_ADMIN_TEST_OUTSIDE_PEERS";

// The addresses named in KORVANE_ADMIN_TEST_OUTSIDE_PEERS (literals separated by commas; the
// others are ignored), read once. A test run names the host's own address there to play a peer
// from outside the local network on a host whose addresses are all LAN ones. Such a peer only
// ever loses the plain-HTTP rights of its class, never gains one.
const std::vector<bans::IpAddress>& addresses_treated_as_outside() {
  static const std::vector<bans::IpAddress> addresses = [] {
    std::vector<bans::IpAddress> named;
    const char* value = std::getenv(std::string(kOutsidePeersVariable).c_str());
    std::string_view rest = value == nullptr ? std::string_view() : std::string_view(value);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (auto address = bans::parse_ip_address(rest.substr(0, comma))) named.push_back(*address);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return named;
  }();
  return addresses;
}

bool treated_as_outside(const bans::IpAddress& address) {
  return std::ranges::find(addresses_treated_as_outside(), address) != addresses_treated_as_outside().end();
}

enum class CredentialRead : std::uint8_t { Matches, Gone, Failed };

// Whether the stored credential is still the one the session was made with.
CredentialRead compare_with_session(const std::optional<admin_auth::StoredAdminCredential>& stored,
                                    const Digest& fingerprint) {
  if (!stored) return CredentialRead::Gone;
  return same_secret(sha256(stored->password_hash), fingerprint) ? CredentialRead::Matches : CredentialRead::Gone;
}

}  // namespace

bool peer_within_exposure(AdminAccessExposure exposure, const bans::IpAddress& peer) {
  switch (exposure) {
    case AdminAccessExposure::Loopback:
      return admin_http::is_loopback_auth_peer(peer);
    case AdminAccessExposure::Lan:
      return admin_http::is_lan_address(peer);
    case AdminAccessExposure::External:
      return true;
  }
  return false;
}

bool is_outside_plain_http_peer(AdminAccessExposure exposure, const admin_http::AdminPeerAddress& peer) {
  if (exposure != AdminAccessExposure::External || peer.secure) return false;
  if (treated_as_outside(peer.peer.ip)) return true;
  return !admin_http::is_loopback_auth_peer(peer.peer.ip) && !admin_http::is_lan_address(peer.peer.ip);
}

admin_http::AuthenticatedAdmin AdminDecision::admin() const {
  if (!session) return admin_http::AuthenticatedAdmin{};
  return admin_http::AuthenticatedAdmin{session->user_name};
}

rt::Awaitable<std::expected<std::uint64_t, AuthFailure>> load_current_admin_credential(const AdminAuthState& state,
                                                                                       Digest fingerprint) {
  const auto& counter = state.sessions->generation();
  const std::uint64_t before = counter->load();
  if (before % 2 != 0) co_return std::unexpected(AuthFailure::Unavailable);
  // A credential read since its last write answers at once; otherwise the store is read on the
  // blocking pool.
  const auto held = state.credentials.peek ? state.credentials.peek() : nullptr;
  CredentialRead read = CredentialRead::Failed;
  if (held) {
    read = compare_with_session(*held, fingerprint);
  } else {
    auto permit = state.credential_gate->try_acquire();
    if (!permit) co_return std::unexpected(AuthFailure::Unavailable);
    // The permit goes back as the read ends, before its result is handed over: the job itself is
    // dropped only later, and a request right behind this one would find the gate full meanwhile.
    auto job = [load = state.credentials.load, fingerprint, permit = std::move(*permit)]() mutable {
      auto stored = load();
      const CredentialRead result = stored ? compare_with_session(*stored, fingerprint) : CredentialRead::Failed;
      permit.release();
      return result;
    };
    read = (co_await admin_http::run_store_job(std::move(job))).value_or(CredentialRead::Failed);
  }
  if (read == CredentialRead::Failed) co_return std::unexpected(AuthFailure::Unavailable);
  if (read == CredentialRead::Gone) co_return std::unexpected(AuthFailure::NotAuthenticated);
  const std::uint64_t after = counter->load();
  if (after % 2 != 0 || after != before) co_return std::unexpected(AuthFailure::Unavailable);
  co_return before;
}

rt::Awaitable<std::expected<AdminDecision, AuthFailure>> authenticate_admin_request(
    const AdminAuthState& state, std::optional<admin_http::AdminSocketAddress> peer,
    std::optional<std::string> cookie_value, std::optional<std::string> host) {
  const auto access = state.access->read();
  if (!peer || !peer_within_exposure(access.exposure, peer->ip)) {
    co_return std::unexpected(AuthFailure::NotAuthenticated);
  }
  const auto now = state.clock();
  if (!access.password_required && access.exposure != AdminAccessExposure::External &&
      host_is_literal_or_localhost(host ? std::optional<std::string_view>(*host) : std::nullopt)) {
    co_return AdminDecision{std::nullopt, *peer, now};
  }
  if (!cookie_value) co_return std::unexpected(AuthFailure::NotAuthenticated);
  auto session = state.sessions->find_admin_session(*cookie_value);
  if (!session) co_return std::unexpected(AuthFailure::NotAuthenticated);

  auto generation = co_await load_current_admin_credential(state, session->credential_fingerprint);
  if (!generation) {
    if (generation.error() == AuthFailure::NotAuthenticated) session->state->active.store(false);
    co_return std::unexpected(generation.error());
  }
  AdminSessionState& shared = *session->state;
  if (!shared.active.load() || shared.expiry <= state.clock() || *generation % 2 != 0 ||
      *generation != shared.generation->load()) {
    co_return std::unexpected(AuthFailure::Unavailable);
  }
  shared.checked_generation.store(*generation);
  co_return AdminDecision{std::move(*session), *peer, now};
}

bool admin_lease_active(const AdminAuthState& state, const AdminDecision& decision) {
  const auto access = state.access->read();
  if (!decision.session) {
    if (access.password_required || access.exposure == AdminAccessExposure::External) return false;
    return peer_within_exposure(access.exposure, decision.peer.ip);
  }
  const AdminSessionState& shared = *decision.session->state;
  return shared.active.load() && state.clock() < shared.expiry && peer_within_exposure(access.exposure, decision.peer.ip);
}

namespace {

bool generation_current(const AdminSessionState& shared) {
  const std::uint64_t checked = shared.checked_generation.load();
  return checked % 2 == 0 && checked == shared.generation->load();
}

}  // namespace

bool admin_lease_valid(const AdminAuthState& state, const AdminDecision& decision) {
  if (!admin_lease_active(state, decision)) return false;
  return !decision.session || generation_current(*decision.session->state);
}

rt::Awaitable<bool> revalidate_admin_lease(const AdminAuthState& state, AdminDecision& decision) {
  if (!decision.session) co_return false;
  auto generation = co_await load_current_admin_credential(state, decision.session->credential_fingerprint);
  AdminSessionState& shared = *decision.session->state;
  if (!generation) {
    if (generation.error() == AuthFailure::NotAuthenticated) shared.active.store(false);
    co_return false;
  }
  decision.last_revalidation = state.clock();
  if (shared.active.load() && state.clock() < shared.expiry && *generation % 2 == 0 &&
      *generation == shared.generation->load()) {
    shared.checked_generation.store(*generation);
  }
  co_return true;
}

}  // namespace korvane::admin_session_auth
