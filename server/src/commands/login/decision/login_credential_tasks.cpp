#include "commands/login/decision/login_credential_tasks.hpp"

#include <array>
#include <limits>
#include <type_traits>

#include "storage/accounts/account_lookups.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "storage/accounts/credentials/password_reissue.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/credentials/registered_name_keys.hpp"
#include "storage/accounts/friend_accounts.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/store_transaction.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::login {
namespace {

namespace outcome = login_outcome;

constexpr std::uint8_t kPrivilegedLevel = 2;
constexpr std::uint64_t kReissueAuditTrailingValue = 2;

// Whole seconds since the Unix epoch; 0 before it.
std::int64_t unix_seconds(std::chrono::system_clock::time_point time) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

bool bit(std::uint64_t bits, unsigned index) { return ((bits >> index) & 1U) != 0; }

CredentialMethod method_for(accounts::CredentialEncoding encoding) {
  return accounts::is_slavanap(encoding) ? CredentialMethod::SlavanapForm
                                         : CredentialMethod::Direct;
}

// How the password was accepted, with the claim the acceptance asks for; none: not accepted.
struct PasswordAcceptance {
  CredentialMethod method = CredentialMethod::Direct;
  std::optional<LegacyCredentialClaim> claim;
};
using PasswordDecision = std::expected<std::optional<PasswordAcceptance>, db::StoreError>;

// The registered password check on the credential read before. An account that holds the empty
// SlavaNap credential accepts this login, which claims it after admission; nothing is written
// here.
[[nodiscard]] PasswordDecision check_registered_password(
    std::string_view password, const std::optional<accounts::StoredCredential>& stored) {
  auto detail = accounts::check_password_detail(stored, password);
  if (!detail) return std::unexpected(std::move(detail.error()));
  if (detail->check == accounts::PasswordCheck::Rejected) return std::optional<PasswordAcceptance>();
  PasswordAcceptance accepted{method_for(detail->encoding), std::nullopt};
  if (detail->check == accounts::PasswordCheck::EmptyCredential) {
    accepted.claim = LegacyCredentialClaim{PasswordClaimKind::NullPassword, *stored};
  }
  return accepted;
}

// The one read transaction of a login decision, on one reader. finish() commits it and gives
// the reader back; the decision calls it before anything that hashes, writes or borrows another
// connection (the ban check, a reissue, the password check, a claim, the CryptID check).
class DecisionReads {
 public:
  static std::expected<DecisionReads, db::StoreError> begin(const db::MainDatabase& database) {
    DecisionReads reads;
    auto lease = database.reader();
    if (!lease) return std::unexpected(std::move(lease.error()));
    reads.lease_.emplace(std::move(*lease));
    auto transaction = db::StoreTransaction::begin(*reads.lease_, db::kBeginDeferred);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    reads.transaction_.emplace(std::move(*transaction));
    return reads;
  }

  db::Connection& connection() { return lease_->connection(); }

  [[nodiscard]] std::expected<void, db::StoreError> finish() {
    auto committed = transaction_->commit();
    transaction_.reset();
    lease_.reset();
    return committed;
  }

 private:
  DecisionReads() = default;
  std::optional<db::ConnectionLease> lease_;
  std::optional<db::StoreTransaction> transaction_;  // dropped before the lease
};

void audit_reissue(const LoginVerificationRequest& request, const std::string& username,
                   accounts::ReissueOutcome reissue) {
  if (!request.operation_log) return;
  if (reissue == accounts::ReissueOutcome::Redeemed) {
    request.operation_log->record_audit_action(username, kReissueConsumedAction, username,
                                               AuditActionOutcome::Success,
                                               kReissueAuditTrailingValue);
  } else if (reissue == accounts::ReissueOutcome::Expired) {
    request.operation_log->record_audit_action(username, kReissueConsumedAction, username,
                                               AuditActionOutcome::Rejected,
                                               kReissueAuditTrailingValue);
  }
}

// The checks that a privileged account skips, in order: reconnect window, new-login rate,
// preset refusal. Privileged accounts are held only by the rate.
std::optional<LoginVerificationOutcome> early_refusal(const LoginVerificationRequest& request,
                                                      bool privileged) {
  if (!privileged && request.recent_addresses &&
      address_seen_in_window(*request.recent_addresses, request.peer.address,
                             request.reconnect_check_enabled)) {
    return outcome::ReconnectTooSoon{};
  }
  if (request.new_login_rate_limit_reached) return outcome::NewLoginRateLimited{};
  if (!privileged && request.preset_refusal) return outcome::Preset{*request.preset_refusal};
  return std::nullopt;
}

// Asks the database's ban index, so it runs with no connection held: a stale index is read again
// on a reader of its own, in a transaction begun after the change it must show.
[[nodiscard]] std::expected<std::optional<LoginVerificationOutcome>, db::StoreError> ban_refusal(
    const LoginVerificationRequest& request, std::int64_t now) {
  auto ban = bans::find_matching_active_ban(request.database, request.nickname,
                                            request.ban_address.text(), now);
  if (!ban) return std::unexpected(std::move(ban.error()));
  if (!ban->has_value()) return std::optional<LoginVerificationOutcome>();
  return std::optional<LoginVerificationOutcome>(
      outcome::Banned{std::move(**ban), request.nickname, request.peer.address.text()});
}

// The unregistered decision after its ban check. None only when the common password's hash must
// be verified and `may_hash` is false: the in-memory decision leaves that to the bounded pool.
[[nodiscard]] std::expected<std::optional<LoginVerificationOutcome>, db::StoreError> admit_unregistered(
    LoginVerificationRequest& request, bool may_hash) {
  using Admitted = std::optional<LoginVerificationOutcome>;
  if (request.deny_bad_auth) return Admitted(outcome::AccessRefused{});
  if (!request.allow_unregistered) return Admitted(outcome::UnregisteredRefused{});
  if (request.common_password.mode == 0) {
    return Admitted(outcome::AcceptedUnregistered{std::move(request.nickname), request.peer.address,
                                                  request.request_time, request.common_password.level,
                                                  std::move(request.pass_through)});
  }
  if (request.same_address_limit_reached) return Admitted(outcome::TooManySameIp{});
  if (request.common_password.hash) {
    if (!may_hash) return Admitted();
    auto matches = security::verify_password_hash(*request.common_password.hash, request.password);
    if (!matches) return std::unexpected(std::move(matches.error()));
    if (!*matches) return Admitted(outcome::CommonPasswordMismatch{});
  }
  return Admitted(outcome::AcceptedWithCommonPassword{std::move(request.nickname), std::move(request.password),
                                                      std::move(request.pass_through)});
}

[[nodiscard]] std::expected<LoginVerificationOutcome, db::StoreError> verify_unregistered(
    LoginVerificationRequest& request, DecisionReads& reads, std::int64_t now) {
  if (auto refused = early_refusal(request, /*privileged=*/false)) return std::move(*refused);
  if (auto finished = reads.finish(); !finished) return std::unexpected(std::move(finished.error()));
  auto banned = ban_refusal(request, now);
  if (!banned) return std::unexpected(std::move(banned.error()));
  if (banned->has_value()) return std::move(**banned);
  auto admitted = admit_unregistered(request, /*may_hash=*/true);
  if (!admitted) return std::unexpected(std::move(admitted.error()));
  return std::move(**admitted);
}

[[nodiscard]] std::expected<LoginVerificationOutcome, db::StoreError> verify_registered(
    LoginVerificationRequest& request, DecisionReads& reads, accounts::RegisteredUser user,
    std::int64_t now) {
  db::Connection& connection = reads.connection();
  auto is_friend = accounts::is_friend_account(connection, user.id);
  if (!is_friend) return std::unexpected(std::move(is_friend.error()));
  const bool privileged = user.level >= kPrivilegedLevel || *is_friend;

  if (auto refused = early_refusal(request, privileged)) return std::move(*refused);

  auto enabled = accounts::is_account_enabled(connection, user.id);
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  if (!*enabled) return outcome::CredentialRejected{outcome::CredentialRejected::kDisabled};

  // The rest of what the decision reads, in the same transaction; it ends before the ban check.
  auto pending = accounts::read_pending_reissue(connection, user.id);
  if (!pending) return std::unexpected(std::move(pending.error()));
  auto stored = accounts::read_stored_credential(connection, user.id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (auto finished = reads.finish(); !finished) return std::unexpected(std::move(finished.error()));

  if (!privileged) {
    auto banned = ban_refusal(request, now);
    if (!banned) return std::unexpected(std::move(banned.error()));
    if (banned->has_value()) return std::move(**banned);
  }
  if (request.same_address_limit_reached) return outcome::TooManySameIp{};

  // From here on no connection is held: the reissue and the claim write only when they must,
  // and every hash is computed outside the write lock.
  const std::string_view password = request.password.expose().view();
  auto reissue = accounts::redeem_password_reissue(request.database, user.id, password, now,
                                                  std::move(*pending));
  if (!reissue) return std::unexpected(std::move(reissue.error()));
  audit_reissue(request, user.username, *reissue);
  if (*reissue == accounts::ReissueOutcome::Redeemed) {
    // The password just became the account's own: check against what is stored now.
    stored = db::with_reader(request.database, [&](db::Connection& c) {
      return accounts::read_stored_credential(c, user.id);
    });
    if (!stored) return std::unexpected(std::move(stored.error()));
  }

  auto accepted = check_registered_password(password, *stored);
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  if (!accepted->has_value() && request.cryptid &&
      request.cryptid->verify_facenap_cryptid_password(user.username, password)) {
    accepted->emplace(PasswordAcceptance{CredentialMethod::CryptId, std::nullopt});
    if (stored->has_value()) {
      (*accepted)->claim = LegacyCredentialClaim{PasswordClaimKind::FacenapCryptid, **stored};
    }
  }
  if (!accepted->has_value()) {
    if (request.deny_bad_auth) return outcome::AccessRefused{};
    return outcome::CredentialRejected{outcome::CredentialRejected::kWrongPassword};
  }
  const DecodedStateFlags flags = decode_state_flags(user);
  return outcome::AcceptedRegistered{std::move(user),
                                     (*accepted)->method,
                                     flags,
                                     std::move(request.nickname),
                                     std::move(request.password),
                                     std::move(request.pass_through),
                                     std::move((*accepted)->claim)};
}

// Whether the password verified for the account as check_login_password counts it.
[[nodiscard]] std::expected<bool, LoginCheckFailed> password_accepted(const db::MainDatabase& database,
                                                        const accounts::AccountId& id,
                                                        const protocol::SecretBytes& password) {
  auto detail = accounts::check_account_password_detail(database, id, password.expose().view());
  if (!detail) return std::unexpected(LoginCheckFailed{});
  return detail->check == accounts::PasswordCheck::Verified;
}

}  // namespace

DecodedStateFlags decode_state_flags(const accounts::RegisteredUser& user) {
  const std::uint64_t s = user.state_bits;
  const bool w = user.wallop_preference == accounts::WallopPreference::Hidden;
  DecodedStateFlags flags;
  flags.state_word = static_cast<std::uint32_t>((s & 0x3ff7fff6U) | (w ? 1U << 14 : 0U));
  flags.wallop = w;
  flags.a = bit(s, 1);
  flags.b = bit(s, 18);
  flags.c = bit(s, 10);
  flags.d = bit(s, 9);
  flags.e = bit(s, 15);
  flags.f = bit(s, 28);
  flags.g = user.level < kPrivilegedLevel && bit(s, 0);
  flags.h = user.level >= kPrivilegedLevel && bit(s, 3);
  return flags;
}

std::string_view reason_word(LoginFailureReason reason) {
  static constexpr std::array<std::string_view, 18> kWords = {
      "wrong_password", "banned", "level", "access_restricted", "client", "common_password",
      "invalid_username", "duplicate", "server_full", "connection_limit", "reconnect_cooldown",
      "port", "account_disabled", "disconnected_during_login", "account_storage_failed",
      "session_registration_failed", "share_activation_failed", "other"};
  const auto index = static_cast<std::size_t>(reason);
  return index < kWords.size() ? kWords[index] : "other";
}

AuthenticationOutcome authentication_outcome(const LoginVerificationOutcome& decided) {
  using Kind = AuthenticationKind;
  using Reason = LoginFailureReason;
  constexpr RejectionCode kInvalid = RejectionCode::InvalidLogin;
  return std::visit(
      [&](const auto& v) -> AuthenticationOutcome {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, outcome::AcceptedRegistered> ||
                      std::is_same_v<V, outcome::AcceptedWithCommonPassword> ||
                      std::is_same_v<V, outcome::AcceptedUnregistered>) {
          return {Kind::Authenticated, std::nullopt, std::nullopt};
        } else if constexpr (std::is_same_v<V, outcome::Banned>) {
          return {Kind::Banned, Reason::Banned, kInvalid};
        } else if constexpr (std::is_same_v<V, outcome::Preset>) {
          return {Kind::ClientRefusedWithText, Reason::Client, kInvalid};
        } else if constexpr (std::is_same_v<V, outcome::TooManySameIp>) {
          return {Kind::ConnectionLimit, Reason::ConnectionLimit, kInvalid};
        } else if constexpr (std::is_same_v<V, outcome::NewLoginRateLimited>) {
          return {Kind::ServerFull, Reason::ServerFull, kInvalid};
        } else if constexpr (std::is_same_v<V, outcome::ReconnectTooSoon>) {
          return {Kind::ReconnectCooldown, Reason::ReconnectCooldown, kInvalid};
        } else if constexpr (std::is_same_v<V, outcome::CommonPasswordMismatch>) {
          return {Kind::CommonPassword, Reason::CommonPassword, kInvalid};
        } else if constexpr (std::is_same_v<V, outcome::InvalidClientSoftware>) {
          return {Kind::InvalidSoftware, Reason::Client, kInvalid};
        } else if constexpr (std::is_same_v<V, outcome::AccessRefused>) {
          return {Kind::AccessRestricted, Reason::AccessRestricted, kInvalid};
        } else if constexpr (std::is_same_v<V, outcome::UnregisteredRefused>) {
          return {Kind::UnregisteredRefused, std::nullopt, RejectionCode::AccountNotFound};
        } else if constexpr (std::is_same_v<V, outcome::InvalidUsername>) {
          return {Kind::InvalidUsername, Reason::InvalidUsername, kInvalid};
        } else {
          static_assert(std::is_same_v<V, outcome::CredentialRejected>);
          if (v.reason == outcome::CredentialRejected::kDisabled) {
            return {Kind::Rejected, Reason::AccountDisabled, RejectionCode::AccountDisabled};
          }
          return {Kind::Rejected, Reason::WrongPassword, RejectionCode::WrongPassword};
        }
      },
      decided);
}

std::optional<LoginVerificationOutcome> decide_login_in_memory(LoginVerificationRequest& request) {
  const auto registered = accounts::registered_name_known(request.database, request.name_key);
  if (!registered || *registered) return std::nullopt;
  // From here as verify_login_request decides a name without an account.
  if (request.deny_always) return outcome::AccessRefused{};
  if (auto refused = early_refusal(request, /*privileged=*/false)) return refused;
  const auto banned = bans::ban_applies_in_memory(request.database, request.nickname, request.ban_address.text(),
                                                  unix_seconds(request.request_time));
  if (!banned || *banned) return std::nullopt;
  auto admitted = admit_unregistered(request, /*may_hash=*/false);
  if (!admitted || !admitted->has_value()) return std::nullopt;
  return std::move(**admitted);
}

std::expected<LoginVerificationOutcome, db::StoreError> verify_login_request(
    LoginVerificationRequest request) {
  // The snapshot of the registered names is read again here when a change made it stale, so that
  // the next logins can decide without the store; the decision itself reads the account below.
  (void)accounts::refresh_registered_names(request.database);
  auto reads = DecisionReads::begin(request.database);
  if (!reads) return std::unexpected(std::move(reads.error()));
  auto user = accounts::find_registered_user_by_key(reads->connection(), request.name_key);
  if (!user) return std::unexpected(std::move(user.error()));
  const std::int64_t now = unix_seconds(request.request_time);
  if (request.deny_always) return outcome::AccessRefused{};
  if (!user->has_value()) return verify_unregistered(request, *reads, now);
  return verify_registered(request, *reads, std::move(**user), now);
}

std::expected<PasswordVerdict, LoginCheckFailed> check_login_password(
    const db::MainDatabase& database, std::string_view name_key,
    const protocol::SecretBytes& password) {
  auto user = accounts::find_registered_user_by_key(database, name_key);
  if (!user) return std::unexpected(LoginCheckFailed{});
  if (!user->has_value()) return PasswordVerdict::NoAccount;
  auto detail =
      accounts::check_account_password_detail(database, (*user)->id, password.expose().view());
  if (!detail) return std::unexpected(LoginCheckFailed{});
  // An account without a password yet accepts the login that will claim it.
  return detail->check == accounts::PasswordCheck::Rejected ? PasswordVerdict::Mismatch
                                                            : PasswordVerdict::Match;
}

std::expected<bool, LoginCheckFailed> verify_current_password(
    const db::MainDatabase& database, const accounts::AccountId& id, std::string_view name_key,
    const protocol::SecretBytes& password, CryptIdVerifier* cryptid,
    const accounts::AccountId& expected_id) {
  auto detail = accounts::check_account_password_detail(database, id, password.expose().view());
  if (!detail) return std::unexpected(LoginCheckFailed{});
  if (detail->check == accounts::PasswordCheck::Verified)
    return !accounts::is_slavanap(detail->encoding);
  if (cryptid == nullptr) return false;
  auto user = accounts::find_registered_user_by_key(database, name_key);
  if (!user) return std::unexpected(LoginCheckFailed{});
  if (!user->has_value() || (*user)->id != expected_id) return false;
  return cryptid->verify_facenap_cryptid_password((*user)->username, password.expose().view());
}

std::expected<bool, LoginCheckFailed> verify_ghost_owner_password(
    const db::MainDatabase& database, std::string_view name_key,
    const protocol::SecretBytes& password, const accounts::AccountId& expected_id) {
  auto user = accounts::find_registered_user_by_key(database, name_key);
  if (!user) return std::unexpected(LoginCheckFailed{});
  if (!user->has_value() || (*user)->id != expected_id) return false;
  return password_accepted(database, expected_id, password);
}

}  // namespace korvane::login
