#pragma once
// The documents of the admin-access family: the PUT body (`AdminAccessSettingsDocument`) and the
// reply of GET and PUT (`AdminAccessSettingsView`). Pure.

#include <string>

#include "admin/access/auth/admin_credentials.hpp"
#include "base/json/record.hpp"

namespace korvane::admin_access_settings {

using admin_auth::AdminExposure;

// All four keys required, unknown keys refused; an empty `username` and `password` keep the
// stored credential.
struct AdminAccessSettingsDocument {
  AdminExposure exposure = AdminExposure::Loopback;
  bool password_enabled = false;
  std::string username;
  std::string password;
};
const json::RecordSpec& record_spec(const AdminAccessSettingsDocument*);

struct AdminAccessSettingsView {
  AdminExposure exposure = AdminExposure::Loopback;
  bool password_configured = false;
  bool restart_required = false;
  // PUT only, written only when true: the password given is the stored one, which stays.
  bool password_unchanged = false;
  friend bool operator==(const AdminAccessSettingsView&, const AdminAccessSettingsView&) = default;
};
const json::RecordSpec& record_spec(const AdminAccessSettingsView*);

std::string write_admin_access_view(const AdminAccessSettingsView& view);

}  // namespace korvane::admin_access_settings
