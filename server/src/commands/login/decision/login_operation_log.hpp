#pragma once
// The operation log behind the login code's two recorders: refused logins (login.rejected) and
// the audit actions of the credential tasks (audit.recorded). Any thread may call them.

#include <memory>

#include "commands/login/decision/login_rejection_report.hpp"
#include "commands/login/decision/login_services.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::login {

// None without a log.
std::shared_ptr<LoginRejectionLog> login_rejection_log(operation_log::OperationLog log);
std::shared_ptr<LoginAuditLog> login_audit_log(operation_log::OperationLog log);

}  // namespace korvane::login
