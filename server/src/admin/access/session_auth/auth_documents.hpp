#pragma once
// The two documents of the sign-in routes: the sign-in body (`AdminLoginRequest`) and the
// answer of the sign-in and the session GET (`AdminSessionView`). Pure; the auth routes use them.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.hpp"

namespace korvane::admin_session_auth {

// Both keys required, unknown keys refused; the array form is the name, then the password.
struct AdminLoginRequest {
  std::string username;
  std::string password;
};
const json::RecordSpec& record_spec(const AdminLoginRequest*);

struct AdminSessionView {
  bool authenticated = false;
  bool bypass = false;
  std::optional<std::string> username;
  std::optional<std::int64_t> level;
  std::optional<std::string> csrf_token;
  bool password_required = false;
  friend bool operator==(const AdminSessionView&, const AdminSessionView&) = default;
};
const json::RecordSpec& record_spec(const AdminSessionView*);

// Compact, keys in declared order, absent values as null.
std::string write_admin_session_view(const AdminSessionView& view);

}  // namespace korvane::admin_session_auth
