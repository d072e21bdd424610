#pragma once
// The password-recovery request of the login auth service (an operator's ">admin passmail" and
// its console counterpart): a temporary password mailed to the account's recovery address. The
// recovery work itself (the account, its address, the temporary password, the mail and the
// pending reissue) belongs to the admin console's password recovery, which the start-up attaches
// to the service together with its mail transport; a service without it is not configured.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "commands/handler_slot/handler_slot.hpp"
#include "commands/login/decision/login_services.hpp"
#include "rt/awaitable.hpp"

namespace korvane::login_auth {

class LoginAuthService;

// The outcome of one recovery, as its code.
enum class RecoveryOutcome : std::uint8_t {
  Issued = 0,            // mailed, and the pending temporary password stored
  UnknownTarget = 1,     // no present registered account (or its lookup failed)
  NotPermitted = 2,      // the account's level is above 4
  NoAddress = 3,         // no recovery address (or it cannot be read)
  SmtpUnconfigured = 4,  // no usable mail settings
  SendFailed = 5,        // the transport did not accept the mail
  NotCommitted = 6,      // mailed, but the pending temporary password was not stored
};

// Why no recovery ran: "unavailable" (the job limit is closed, or the job did not complete) or
// "not configured" (no recovery service attached).
enum class RecoveryRefusal : std::uint8_t { Unavailable = 0, NotConfigured = 1 };
std::string_view recovery_refusal_word(RecoveryRefusal refusal);

// The recovery work with its mail transport, as the admin console's password recovery provides
// it. Blocking: it runs on the blocking pool, with the service's database handle.
class PasswordRecoveryService {
 public:
  virtual ~PasswordRecoveryService() = default;
  virtual RecoveryOutcome run_password_recovery_job(const db::MainDatabase& database, std::string_view name_key,
                                                    std::string_view actor) const = 0;
};

inline constexpr std::string_view kPasswordRecoveryAction = "admin.password.reissue.mailed";

struct PasswordRecoveryRequest {
  std::string user_name;  // folded with the name-key fold before the job
  std::string actor;      // who asked
  login::LoginAuditLog* audit = nullptr;  // null: no audit record
};

// Not configured without a recovery service (no job starts); unavailable while job_limit is
// closed. Otherwise the job runs on the blocking pool without a store permit while the caller's
// handler slot is given up, and the recovery is recorded as the audit action
// "admin.password.reissue.mailed" on the user's name: success when issued, rejected for outcomes
// 1 to 4, failure for 5 and 6. A job that did not complete is unavailable and not recorded.
rt::Awaitable<std::expected<RecoveryOutcome, RecoveryRefusal>> request_password_recovery(
    const LoginAuthService& service, handler_slot::HandlerSlotScope* scope, PasswordRecoveryRequest request);

}  // namespace korvane::login_auth
