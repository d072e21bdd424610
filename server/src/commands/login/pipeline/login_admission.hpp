#pragma once
// The decisions of the login pipeline that need no waiting: the peer as the login sees it, the
// reading of the login's texts, the port and console-name checks, the same-address
// reconnection test of a full server, the request of the credential decision, what an accepted
// decision admits and the identity the commit copies in; and the small notices of refused
// logins (the operators' wallop of an unregistered name, the recorded ban attempt).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/accounts/login_address.hpp"
#include "commands/handler_slot/handler_slot.hpp"
#include "commands/login/decision/login_credential_tasks.hpp"
#include "commands/login/decision/login_request.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "messages/login.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "settings/control/client_protocol_settings.hpp"
#include "commands/operator_notices/wallops/unregistered_login_wallop.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "state/context/session_runtime_context.hpp"
#include "state/session_registry/session_entry.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::open_nap_session {
struct LoginRequest;
}

namespace korvane::login_pipeline {

// The client's side of the connection: the address with an IPv4-mapped IPv6 address taken as
// IPv4, in the login's form and in the registry's, and both ports.
struct LoginPeer {
  accounts::LoginAddress address;
  session_registry::PeerAddress registry_address;
  std::uint16_t port = 0;
  std::uint16_t local_port = 0;
};
LoginPeer login_peer(const open_nap_session::ClientAddress& client, std::uint16_t local_port);

// Unix seconds now; 0 before 1970.
std::int64_t unix_now();

// Why the login's texts end the login at once: the decision to answer, or none when the
// nickname does not decode at all (Refused(InvalidLogin) without a frame). `nickname` is the
// decoded nickname when there is one.
struct LoginTextRefusal {
  std::optional<login::LoginVerificationOutcome> verdict;
  std::optional<std::string> nickname;
};

// The texts decoded in the session's encoding and checked: an unusable nickname answers
// InvalidUsername, a blocked client with an unusable nickname its block text, a client text
// that is not acceptable InvalidClientSoftware.
[[nodiscard]] std::expected<login::LoginRequest, LoginTextRefusal> parse_login_texts(
    const protocol::LoginRequest& message, const open_nap_settings::ClientProtocolSettings& settings,
    protocol_text::ProtocolLocale locale, bool two_byte_names, bool utf8);

// BLOCKED_TRANSFER_PORT for an announced data port on the blocked list (when on), TRAP_PORT for
// a connection to a trap port (when on); none otherwise.
std::optional<std::string> port_refusal_text(const open_nap_settings::ClientProtocolSettings& settings,
                                             std::uint16_t data_port, std::uint16_t local_port,
                                             protocol_text::ProtocolLocale locale);

// Whether the nickname is the console user's current name under the Unicode lower-case fold.
bool is_console_name(const runtime_bootstrap::SessionRuntimeContext& context, std::string_view nickname);
// Whether the user-id blacklist, switched on in the login's settings, holds a fragment of the
// nickname (letter case ignored); false while the context holds no blacklist.
bool is_blacklisted_login_name(const runtime_bootstrap::SessionRuntimeContext& context,
                               const open_nap_settings::ClientProtocolSettings& settings, std::string_view nickname);

// Whether the user has an online session from the same address (a reconnection); a registry
// that cannot be read answers false.
bool is_same_address_reconnection(const session_registry::SessionRegistry& registry, std::string_view name_key,
                                  const accounts::LoginAddress& address);

// The credential decision's request for this login.
login::LoginVerificationRequest verification_request(const runtime_bootstrap::SessionRuntimeContext& context,
                                                     const std::shared_ptr<open_nap_session::LoginRequest>& request,
                                                     std::string nickname, std::string name_key, const LoginPeer& peer);

// What an accepted decision admits.
struct AdmittedUser {
  std::uint8_t level = 1;
  std::optional<accounts::AccountId> account;  // none: an unregistered user
  bool friend_account = false;
  bool muzzled = false;
  bool cloaked = false;
  bool wallop_hidden = false;
  std::uint64_t downloads = 0;
  std::uint64_t uploads = 0;
  std::optional<login::LegacyCredentialClaim> claim;
};
// `verdict` is one of the three accepted outcomes; `unregistered_level` is the level of users
// without an account (0 or 1) when the decision gives none.
AdmittedUser admitted_user(const login::LoginVerificationOutcome& verdict, std::uint64_t unregistered_level);

// The identity the commit copies into the registry entry.
session_registry::CommittedIdentity committed_identity(std::string_view name_key, std::string_view nickname,
                                                       std::string_view client_info, const AdmittedUser& user,
                                                       const protocol::LoginRequest& message, bool utf8);

// How the commit treats the new-login rate window: enforced for Users and Leeches that are not
// friends while a limit is set, counted otherwise.
session_registry::LoginRateMode new_login_rate_mode(std::uint64_t limit, const AdmittedUser& user);

// The unregistered-login wallop's event for a refused unregistered name.
operator_notices::UnregisteredLoginEvent unregistered_login_event(const runtime_bootstrap::SessionRuntimeContext& context,
                                                                  std::string_view nickname,
                                                                  std::string_view client_info,
                                                                  const accounts::LoginAddress& address);
// Records the refusal in the audit table and the operation log (login.unregistered_rejected,
// with a fresh request id) while the operation log runs; waits at most for the audit
// acknowledgement's time limit.
rt::Awaitable<void> observe_unregistered_refusal(const runtime_bootstrap::SessionRuntimeContext& context,
                                                 const operator_notices::UnregisteredLoginEvent& event);
// Sends the event through the shared wallop; nothing without one.
rt::Awaitable<void> tell_operators_of_unregistered_login(
    std::shared_ptr<const operator_notices::UnregisteredLoginWallop> wallop,
    operator_notices::UnregisteredLoginEvent event);

// One more attempt of a banned party in the ban store; a failure writes
// "OPENNAP_BAN_ATTEMPT_DEGRADED persistence".
rt::Awaitable<void> record_ban_attempt(runtime_bootstrap::SessionRuntimeContext context,
                                       login::login_outcome::Banned banned, accounts::LoginAddress address);

// Completes the claim of a legacy credential the login was accepted on; a failure writes
// "KORVANE_LOGIN_CLAIM_DEGRADED <word>".
rt::Awaitable<void> claim_legacy_password(const login_auth::LoginAuthService& service,
                                          handler_slot::HandlerSlotScope* scope, accounts::AccountId account,
                                          login::LegacyCredentialClaim claim, protocol::SecretBytes password);

}  // namespace korvane::login_pipeline
