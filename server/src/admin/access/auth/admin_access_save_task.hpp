#pragma once
// The blocking task behind the admin-access settings route: saves the access policy (and a new
// administrator credential when given) and reports the state the route answers with. The route
// runs it on the blocking pool.

#include <expected>
#include <optional>
#include <string_view>

#include "admin/access/auth/admin_credentials.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::admin_auth {

struct AdminAccessSaveResult {
  bool password_requested = false;  // as given
  AdminExposure exposure = AdminExposure::Loopback;  // as given
  // Only when a password is requested and a usable credential is stored after the save.
  bool credentials_stored = false;
  // None for external without a password, and when a password is requested but no credential
  // is stored; otherwise the requested exposure.
  std::optional<AdminExposure> effective_exposure;
  friend bool operator==(const AdminAccessSaveResult&, const AdminAccessSaveResult&) = default;
};

// save_admin_access_policy, then (when a password is requested) load_admin_credentials; the
// first failure of either is the task's failure.
[[nodiscard]] std::expected<AdminAccessSaveResult, db::StoreError> run_admin_access_save_task(
    const db::MainDatabase& database, bool password_requested, AdminExposure exposure,
    const std::optional<StoredAdminCredential>& credential, std::string_view actor);

}  // namespace korvane::admin_auth
