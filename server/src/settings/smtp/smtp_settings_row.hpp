#pragma once
// The smtp_settings row as the administrator's SMTP settings route reads it: the settings and
// whether a password is stored, never the password itself. Blocking; the route runs it on the
// blocking pool.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "storage/db/sqlite_error.hpp"
#include "storage/db/statement.hpp"

namespace korvane::smtp_settings_store {

inline constexpr std::string_view kSelectSmtpSettings =
    "SELECT host, port, transport_security, auth_mode, username, password_ciphertext IS NOT "
    "NULL, sender_address FROM smtp_settings WHERE singleton = 1";

struct SmtpSettingsRow {
  std::string host;
  std::int64_t port = 0;
  std::string transport_security;  // "none", "starttls" or "implicit-tls"
  std::string auth_mode;           // "none" or "username-password"
  std::string username;
  bool password_configured = false;
  std::string sender_address;

  friend bool operator==(const SmtpSettingsRow&, const SmtpSettingsRow&) = default;
};

// Reads the seven columns of kSelectSmtpSettings by position; the first column that does not
// convert gives its error.
[[nodiscard]] std::expected<SmtpSettingsRow, db::SqliteError> map_smtp_settings_row(
    const db::Row& row);

}  // namespace korvane::smtp_settings_store
