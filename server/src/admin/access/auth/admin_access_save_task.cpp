#include "admin/access/auth/admin_access_save_task.hpp"

namespace korvane::admin_auth {

std::expected<AdminAccessSaveResult, db::StoreError> run_admin_access_save_task(
    const db::MainDatabase& database, bool password_requested, AdminExposure exposure,
    const std::optional<StoredAdminCredential>& credential, std::string_view actor) {
  if (auto saved = save_admin_access_policy(database, password_requested, exposure, credential,
                                            actor);
      !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  if (!password_requested) {
    // Without a password the console is never exposed beyond the local network.
    const std::optional<AdminExposure> effective =
        exposure == AdminExposure::External ? std::nullopt : std::optional(exposure);
    return AdminAccessSaveResult{false, exposure, false, effective};
  }
  auto stored = load_admin_credentials(database);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return AdminAccessSaveResult{true, exposure, false, std::nullopt};
  return AdminAccessSaveResult{true, exposure, true, exposure};
}

}  // namespace korvane::admin_auth
