#pragma once
// The admin access in force for one run of serve, derived from the stored admin access policy
// and whether an administrator credential is stored, and the one-line JSON report of an admin
// server start error. Both run in the serve sequence before the admin server accepts requests.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "admin/listener/server/admin_server_error.hpp"
#include "admin/access/auth/admin_credentials.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"
#include "app/process/commands/serve_arguments.hpp"

namespace korvane::lib {

using admin_auth::AdminExposure;

inline constexpr std::uint8_t kAdminPolicyFallback = 1;  // replaced by loopback without a password
inline constexpr std::uint8_t kAdminPolicyInForce = 2;   // the stored policy stands

struct DerivedAdminAccess {
  bool password_configured = false;  // as stored
  AdminExposure exposure = AdminExposure::Loopback;  // as stored
  bool password_required = false;
  AdminExposure effective_exposure = AdminExposure::Loopback;
  std::uint8_t policy_state = kAdminPolicyFallback;
  friend bool operator==(const DerivedAdminAccess&, const DerivedAdminAccess&) = default;
};

// External without a password falls back to loopback without a password (the database is not
// read). With a password, the stored policy stands only when a credential is stored (an
// unreadable one counts as none); otherwise the same fallback. Loopback or LAN without a
// password stand as they are. The StoreError when the credential cannot be read.
[[nodiscard]] std::expected<DerivedAdminAccess, db::StoreError> derive_admin_access_policy(
    const db::MainDatabase& database, bool password_configured, AdminExposure exposure);

// The address the console asks for: the --admin-bind address when given; otherwise 0.0.0.0
// with the default port when the stored exposure is lan or external, else the default
// 127.0.0.1:38080.
SocketAddress requested_admin_address(const ServeArguments& arguments, AdminExposure stored_exposure);

// The name of an I/O error's kind, as the admin start report shows it: "AddrInUse",
// "PermissionDenied", ...; "Uncategorized" for an unlisted number, "Other" for an error of
// another category.
std::string_view io_error_kind_name(const std::error_code& error);

// The compact JSON object (members in key order) that reports an admin server start error:
// {"address":…,"stage":"validate-admin-address"}, {"address":…,"errorKind":…,"recovery":…,
// "source":…,"stage":"bind-admin"} or {"source":…,"stage":"serve-admin"}.
std::string admin_server_error_line(const admin_server::AdminServerError& error);

// Writes that line to standard error and answers the exit code 1.
int report_admin_server_failure(const admin_server::AdminServerError& error);

}  // namespace korvane::lib
