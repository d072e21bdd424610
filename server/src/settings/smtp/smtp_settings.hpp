#pragma once
// The one SMTP server the outgoing mail goes through, as the smtp_settings row keeps it: load,
// the validated save (the password sealed under the application key and never read back here),
// and the rule that keeps a stored password only for the host it was given for. Blocking; the
// admin routes and the password-reissue worker run it on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "secret.hpp"
#include "settings/smtp/mail_transport.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::smtp_settings_store {

// The stored row, or the defaults while there is none; never the password itself.
struct SmtpSettings {
  std::string host;
  std::uint16_t port = 587;
  SmtpTransportSecurity transport_security = SmtpTransportSecurity::Starttls;
  SmtpAuthMode auth_mode = SmtpAuthMode::UsernamePassword;
  std::string username;
  bool password_configured = false;
  std::string sender_address;

  friend bool operator==(const SmtpSettings&, const SmtpSettings&) = default;
};

// A save's input, texts as the administrator sent them. An empty new password is none.
struct SmtpSettingsUpdate {
  std::string host;
  std::uint16_t port = 0;
  SmtpTransportSecurity transport_security = SmtpTransportSecurity::Starttls;
  SmtpAuthMode auth_mode = SmtpAuthMode::UsernamePassword;
  std::string username;
  std::optional<protocol::SecretBytes> new_password;
  std::string sender_address;
};

enum class SmtpSettingsValidationError : std::uint8_t {
  HostMissing,
  HostInvalid,
  PortInvalid,
  UsernameMissing,
  PasswordMissing,
  SenderMissing,
  SenderInvalid,
};
std::string_view validation_message(SmtpSettingsValidationError error);

// The application key could not be had, or sealing failed.
struct SmtpSecretError {
  db::StoreError error;
};

using SmtpSaveError = std::variant<SmtpSettingsValidationError, SmtpSecretError, db::StoreError>;

// The stored words of the table ("none", "starttls", "implicit-tls"; "none", "username-password").
std::string_view stored_word(SmtpTransportSecurity security);
std::string_view stored_word(SmtpAuthMode mode);

[[nodiscard]] std::expected<SmtpSettings, db::StoreError> load_smtp_settings(const db::MainDatabase& database);

// Validates in the order of SmtpSettingsValidationError, seals a new password, then writes the
// row and its password column in one BEGIN IMMEDIATE transaction; the row as read back after
// the commit. Auth mode none clears any stored password.
[[nodiscard]] std::expected<SmtpSettings, SmtpSaveError> save_smtp_settings(const db::MainDatabase& database,
                                                                          const SmtpSettingsUpdate& update);

// Inside the caller's transaction.
[[nodiscard]] std::expected<void, db::StoreError> clear_smtp_password(db::Connection& connection);

// True when the new host, trimmed of white space, differs from the stored host byte for byte.
bool smtp_host_changed(std::string_view new_host, std::string_view stored_host);

}  // namespace korvane::smtp_settings_store
