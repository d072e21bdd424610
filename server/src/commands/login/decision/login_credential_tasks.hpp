#pragma once
// The database half of a client login, run as one task on the blocking pool: the whole
// credential and admission decision for one attempt (verify_login_request; for a name without
// an account often decided from memory first, decide_login_in_memory), and the three
// password checks of the login event handlers and the ghost reclaim. The login pipeline builds
// the request, runs the task (through the login auth service) and acts on the outcome; the
// outcome's authentication kind, reason and rejection code are authentication_outcome's.
// Passwords travel as SecretBytes, so no request or outcome can print one.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/login_address.hpp"
#include "storage/bans/ban_store_rows.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"
#include "commands/login/decision/login_services.hpp"
#include "commands/login/decision/recent_address_window.hpp"
#include "secret.hpp"

namespace korvane::login {

// The login policy's common password for unregistered nicknames.
struct CommonPassword {
  std::optional<std::string> hash;  // PHC text
  std::uint8_t mode = 0;            // 1: unregistered nicknames must give it
  std::uint8_t level = 0;
};

// A refusal the login pipeline decided on before the task (answered as a login error).
struct PresetRefusal {
  std::string first_text;
  std::string second_text;
  std::uint64_t number = 0;
  friend bool operator==(const PresetRefusal&, const PresetRefusal&) = default;
};

// Values of the request that the task only carries into its outcomes; their meaning belongs to
// the login pipeline.
struct LoginPassThrough {
  std::array<std::string, 3> texts;
  std::optional<std::string> optional_text;
  std::uint16_t number = 0;
  std::array<std::uint8_t, 2> bytes{};
  std::array<std::uint8_t, 16> value{};
  friend bool operator==(const LoginPassThrough&, const LoginPassThrough&) = default;
};

struct LoginPeer {
  accounts::LoginAddress address;
  std::uint16_t port = 0;
};

struct LoginVerificationRequest {
  std::shared_ptr<LoginAuditLog> operation_log;  // null: no audit record
  db::MainDatabase database;
  std::string nickname;
  std::string name_key;
  protocol::SecretBytes password;
  LoginPeer peer;
  accounts::LoginAddress ban_address;
  std::chrono::system_clock::time_point request_time;
  std::shared_ptr<RecentAddressWindow> recent_addresses;
  bool reconnect_check_enabled = false;
  CommonPassword common_password;
  std::shared_ptr<CryptIdVerifier> cryptid;  // null: no CryptID check
  std::optional<PresetRefusal> preset_refusal;
  // The access rules' deny-always answer (also set when the rules cannot be read): every login
  // from the address is refused.
  bool deny_always = false;
  // The access rules' deny-bad-auth answer: a login that would fail authentication (a wrong
  // password, a name without an account) is refused as access-restricted.
  bool deny_bad_auth = false;
  bool new_login_rate_limit_reached = false;
  bool same_address_limit_reached = false;
  LoginPassThrough pass_through;
  // The server admits users without an account; off refuses them as UnregisteredRefused.
  bool allow_unregistered = true;
};

// How a registered password was accepted.
enum class CredentialMethod : std::uint8_t {
  SlavanapForm = 0,  // the password's SlavaNap form verified
  CryptId = 1,       // the FaceNap CryptID check accepted it
  Direct = 2,        // the password verified as stored
};

// The account's state bits as the session needs them (S = state bits, L = level, W = 1 for a
// hidden wallop preference).
// A login accepted on a legacy credential, which the login pipeline claims after the session
// was admitted (claim_login_password): the account's empty password, or its FaceNap CryptID
// password. `seen` is the credential the decision read: the claim replaces only that one, so a
// password changed in between is never overwritten.
enum class PasswordClaimKind : std::uint8_t { NullPassword = 0, FacenapCryptid = 1 };
struct LegacyCredentialClaim {
  PasswordClaimKind kind = PasswordClaimKind::NullPassword;
  accounts::StoredCredential seen;
  friend bool operator==(const LegacyCredentialClaim&, const LegacyCredentialClaim&) = default;
};

struct DecodedStateFlags {
  std::uint32_t state_word = 0;  // (S & 0x3ff7fff6) | (W << 14)
  bool wallop = false;           // W
  bool a = false;                // bit 1
  bool b = false;                // bit 18
  bool c = false;                // bit 10
  bool d = false;                // bit 9
  bool e = false;                // bit 15
  bool f = false;                // bit 28
  bool g = false;                // bit 0 (muzzled), only below level 2
  bool h = false;                // bit 3 (cloaked), only from level 2
  friend bool operator==(const DecodedStateFlags&, const DecodedStateFlags&) = default;
};
DecodedStateFlags decode_state_flags(const accounts::RegisteredUser& user);

namespace login_outcome {
struct AcceptedRegistered {
  accounts::RegisteredUser user;
  CredentialMethod method = CredentialMethod::Direct;
  DecodedStateFlags flags;
  std::string nickname;
  protocol::SecretBytes password;
  LoginPassThrough pass_through;
  std::optional<LegacyCredentialClaim> claim;
};
struct AcceptedWithCommonPassword {
  std::string nickname;
  protocol::SecretBytes password;
  LoginPassThrough pass_through;
};
struct AcceptedUnregistered {
  std::string nickname;
  accounts::LoginAddress peer_address;
  std::chrono::system_clock::time_point request_time;
  std::uint8_t level = 0;  // the common password's level byte
  LoginPassThrough pass_through;
};
struct Banned {
  bans::BanRecord ban;
  std::string nickname;
  std::string peer_address;
};
struct Preset {
  PresetRefusal refusal;
};
struct TooManySameIp {};
struct NewLoginRateLimited {};
struct ReconnectTooSoon {};
struct CommonPasswordMismatch {};
// Produced by the login pipeline only, never by the task.
struct InvalidClientSoftware {};
struct AccessRefused {};
struct CredentialRejected {
  static constexpr std::uint8_t kDisabled = 2;
  static constexpr std::uint8_t kWrongPassword = 3;
  std::uint8_t reason = 0;
};
// An unregistered name while the server admits registered users only.
struct UnregisteredRefused {};
// Produced by the login pipeline only: the nickname is not usable.
struct InvalidUsername {};
}  // namespace login_outcome

using LoginVerificationOutcome =
    std::variant<login_outcome::AcceptedRegistered, login_outcome::AcceptedWithCommonPassword,
                 login_outcome::AcceptedUnregistered, login_outcome::Banned, login_outcome::Preset,
                 login_outcome::TooManySameIp, login_outcome::NewLoginRateLimited,
                 login_outcome::ReconnectTooSoon, login_outcome::CommonPasswordMismatch,
                 login_outcome::InvalidClientSoftware, login_outcome::AccessRefused,
                 login_outcome::CredentialRejected, login_outcome::UnregisteredRefused,
                 login_outcome::InvalidUsername>;

// The credential and admission decision, in its fixed order; the first step that decides ends
// it. A store failure ends it with that error. Registered names: the account, its friend mark,
// whether it is enabled, the bans (not for privileged accounts), a pending reissue, the
// password. Writes only when a pending password reissue is redeemed or expires; an account on a
// legacy credential is accepted with the claim to make, never claimed here.
[[nodiscard]] std::expected<LoginVerificationOutcome, db::StoreError> verify_login_request(
    LoginVerificationRequest request);

// The same decision for a name without an account, from what the database handle keeps in memory
// (the registered names, the ban index) and the recent-address window, with no statement and no
// wait: none when that is not enough (a stale snapshot, a registered name, a ban that applies,
// the common password's hash to verify), and the caller runs verify_login_request on the
// blocking pool. When it answers, its answer is verify_login_request's for the same request.
[[nodiscard]] std::optional<LoginVerificationOutcome> decide_login_in_memory(LoginVerificationRequest& request);

// The authentication outcome kinds the login pipeline answers, and the codes a session ends
// with.
enum class AuthenticationKind : std::uint8_t {
  Authenticated,
  InvalidUsername,
  UnregisteredRefused,
  Banned,
  ClientRefusedWithText,
  ConnectionLimit,
  ServerFull,
  ReconnectCooldown,
  CommonPassword,
  InvalidSoftware,
  AccessRestricted,
  Rejected,
};
enum class RejectionCode : std::uint8_t {
  InvalidLogin = 0,
  AccountNotFound = 1,
  AccountDisabled = 2,
  WrongPassword = 3,
  DuplicateUsername = 4,
  Infrastructure = 5,
  Encoding = 6,
};
// The login diagnostic reason words ("wrong_password", "banned", ...), by number.
enum class LoginFailureReason : std::uint8_t {
  WrongPassword = 0,
  Banned = 1,
  Level = 2,
  AccessRestricted = 3,
  Client = 4,
  CommonPassword = 5,
  InvalidUsername = 6,
  Duplicate = 7,
  ServerFull = 8,
  ConnectionLimit = 9,
  ReconnectCooldown = 10,
  Port = 11,
  AccountDisabled = 12,
  DisconnectedDuringLogin = 13,
  AccountStorageFailed = 14,
  SessionRegistrationFailed = 15,
  ShareActivationFailed = 16,
  Other = 17,
};
std::string_view reason_word(LoginFailureReason reason);

struct AuthenticationOutcome {
  AuthenticationKind kind = AuthenticationKind::Authenticated;
  std::optional<LoginFailureReason> reason;  // none for Authenticated and UnregisteredRefused
  std::optional<RejectionCode> code;         // none for Authenticated
  friend bool operator==(const AuthenticationOutcome&, const AuthenticationOutcome&) = default;
};
AuthenticationOutcome authentication_outcome(const LoginVerificationOutcome& outcome);

// The boolean checks fail without detail.
struct LoginCheckFailed {};

// A password check by name answers three ways; each caller decides what a name without an
// account means (a password check refuses it).
enum class PasswordVerdict : std::uint8_t { NoAccount, Match, Mismatch };

// The account's answer for the password (an account without a password yet matches, as its
// first login would be accepted).
[[nodiscard]] std::expected<PasswordVerdict, LoginCheckFailed> check_login_password(
    const db::MainDatabase& database, std::string_view name_key,
    const protocol::SecretBytes& password);

// Whether the password is the current password of the account as stored directly; a match
// through the SlavaNap form is not enough. Only when nothing matched: the CryptID check, for the
// account that still owns the name key and has the expected id.
[[nodiscard]] std::expected<bool, LoginCheckFailed> verify_current_password(
    const db::MainDatabase& database, const accounts::AccountId& id, std::string_view name_key,
    const protocol::SecretBytes& password, CryptIdVerifier* cryptid,
    const accounts::AccountId& expected_id);

// Whether the name key still belongs to the expected account and the password verifies for it.
[[nodiscard]] std::expected<bool, LoginCheckFailed> verify_ghost_owner_password(
    const db::MainDatabase& database, std::string_view name_key,
    const protocol::SecretBytes& password, const accounts::AccountId& expected_id);

}  // namespace korvane::login
