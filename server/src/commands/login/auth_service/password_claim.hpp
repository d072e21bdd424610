#pragma once
// The claim of a legacy credential after a login: an account accepted on its empty password or
// on its FaceNap CryptID password gets the password the user typed as its normal credential.
// The login pipeline runs it once the session is admitted; nothing here changes the login.

#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "storage/accounts/account_records.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "commands/handler_slot/handler_slot.hpp"
#include "commands/login/decision/login_credential_tasks.hpp"
#include "commands/login/decision/login_services.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "rt/awaitable.hpp"
#include "secret.hpp"

namespace korvane::login_auth {

inline constexpr std::string_view kNullPasswordClaimAction = "authentication.password.claim.null_password";
inline constexpr std::string_view kCryptidClaimAction = "authentication.password.claim.facenap_cryptid";

struct PasswordClaim {
  login::PasswordClaimKind kind = login::PasswordClaimKind::NullPassword;
  accounts::AccountId account_id{};
  std::string user_name;
  protocol::SecretBytes password;    // as the client sent it
  accounts::StoredCredential seen;   // the credential the login decision accepted
};

// The claim an accepted registered login asks for; none when it verified normally.
std::optional<PasswordClaim> password_claim_for(const login::login_outcome::AcceptedRegistered& accepted);

struct ClaimContext {
  const LoginAuthService* service = nullptr;
  HandlerSlotScope* scope = nullptr;
  // The FaceNap compatibility switch as it is now: off, a CryptID claim is not made.
  bool cryptid_login_enabled = false;
  // Puts a user name on the registered-account change queue (the linked servers learn the new
  // credential); may be empty.
  std::function<void(const std::string&)> queue_account_sync;
  login::LoginAuditLog* audit = nullptr;  // null: no audit record
  std::ostream* diagnostics = &std::cerr;
};

// Runs the claim: "changed" queues the name for the links and records the audit action with
// success; "unchanged" (claimed already, or changed meanwhile) does nothing more; a failure
// writes "KORVANE_NULL_PASSWORD_CLAIM_DEGRADED <class>" or
// "KORVANE_FACENAP_CRYPTID_CLAIM_DEGRADED <class>" and records the action as rejected.
rt::Awaitable<void> claim_login_password(ClaimContext context, PasswordClaim claim);

}  // namespace korvane::login_auth
