#include "settings/smtp/smtp_settings.hpp"

#include <unicode/uchar.h>

#include <array>
#include <utility>

#include "base/security/application_secret.hpp"
#include "base/security/sealed_value.hpp"
#include "settings/smtp/mail_address.hpp"
#include "settings/smtp/smtp_settings_row.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "unicode_fold.hpp"
#include "utf8.hpp"

namespace korvane::smtp_settings_store {
namespace {

constexpr std::size_t kHostMaxBytes = 255;

constexpr std::string_view kUpsertSmtpSettings =
    "INSERT INTO smtp_settings (singleton, host, port, transport_security, auth_mode, username, "
    "password_ciphertext, sender_address) VALUES (1, ?1, ?2, ?3, ?4, ?5, NULL, ?6) ON "
    "CONFLICT(singleton) DO UPDATE SET host = ?1, port = ?2, transport_security = ?3, auth_mode = ?4, "
    "username = ?5, sender_address = ?6";
constexpr std::string_view kStorePassword = "UPDATE smtp_settings SET password_ciphertext = ?1 WHERE singleton = 1";
constexpr std::string_view kClearPassword = "UPDATE smtp_settings SET password_ciphertext = NULL WHERE singleton = 1";

// White space or a control character anywhere; ill-formed UTF-8 counts as invalid too.
bool host_has_invalid_character(std::string_view host) {
  for (std::size_t pos = 0; pos < host.size();) {
    const std::int32_t c = encoding::next_code_point(host, pos);
    if (c == encoding::kInvalidUtf8) return true;
    if (u_isUWhiteSpace(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

[[nodiscard]] std::expected<SmtpSettings, db::StoreError> to_settings(const SmtpSettingsRow& row) {
  SmtpSettings settings;
  if (row.port < 0 || row.port > 65535) return std::unexpected(db::invalid_schema());
  if (row.transport_security == "none") {
    settings.transport_security = SmtpTransportSecurity::None;
  } else if (row.transport_security == "starttls") {
    settings.transport_security = SmtpTransportSecurity::Starttls;
  } else if (row.transport_security == "implicit-tls") {
    settings.transport_security = SmtpTransportSecurity::ImplicitTls;
  } else {
    return std::unexpected(db::invalid_schema());
  }
  if (row.auth_mode == "username-password") {
    settings.auth_mode = SmtpAuthMode::UsernamePassword;
  } else if (row.auth_mode == "none") {
    settings.auth_mode = SmtpAuthMode::None;
  } else {
    return std::unexpected(db::invalid_schema());
  }
  settings.host = row.host;
  settings.port = static_cast<std::uint16_t>(row.port);
  settings.username = row.username;
  settings.password_configured = row.password_configured;
  settings.sender_address = row.sender_address;
  return settings;
}

[[nodiscard]] std::expected<SmtpSettings, db::StoreError> read_settings(db::Connection& connection) {
  auto row = db::absent_when_no_row(db::query_single_row(connection, kSelectSmtpSettings, {}, map_smtp_settings_row));
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return SmtpSettings{};
  return to_settings(**row);
}

// Steps 2 to 5 of a save: the first field that fails decides; the sender as it is stored.
[[nodiscard]] std::expected<std::string, SmtpSettingsValidationError> validate(const SmtpSettingsUpdate& update,
                                                                             const SmtpSettings& stored) {
  using E = SmtpSettingsValidationError;
  const std::string_view host = encoding::trim_unicode_space(update.host);
  if (host.empty()) return std::unexpected(E::HostMissing);
  if (host.size() > kHostMaxBytes || host_has_invalid_character(host)) return std::unexpected(E::HostInvalid);
  if (update.port == 0) return std::unexpected(E::PortInvalid);
  if (update.auth_mode == SmtpAuthMode::UsernamePassword) {
    if (encoding::trim_unicode_space(update.username).empty()) return std::unexpected(E::UsernameMissing);
    const bool new_password = update.new_password && !update.new_password->empty();
    if (!new_password) {
      const bool keepable = stored.password_configured &&
                            (stored.host.empty() || !smtp_host_changed(update.host, stored.host));
      if (!keepable) return std::unexpected(E::PasswordMissing);
    }
  }
  if (encoding::trim_unicode_space(update.sender_address).empty()) return std::unexpected(E::SenderMissing);
  auto sender = validate_mail_address(update.sender_address);
  if (!sender) return std::unexpected(E::SenderInvalid);
  return std::move(*sender);
}

}  // namespace

std::string_view validation_message(SmtpSettingsValidationError error) {
  static constexpr std::array<std::string_view, 7> kMessages = {
      "SMTP host is required",
      "SMTP host contains an invalid character",
      "SMTP port must be between 1 and 65535",
      "SMTP username is required for username/password authentication",
      "SMTP password is required for username/password authentication",
      "SMTP sender address is required",
      "SMTP sender address is invalid",
  };
  return kMessages[static_cast<std::size_t>(error)];
}

std::string_view stored_word(SmtpTransportSecurity security) {
  static constexpr std::array<std::string_view, 3> kWords = {"none", "starttls", "implicit-tls"};
  return kWords[static_cast<std::size_t>(security)];
}

std::string_view stored_word(SmtpAuthMode mode) {
  return mode == SmtpAuthMode::None ? "none" : "username-password";
}

std::string_view smtp_outcome_word(SmtpOutcome outcome) {
  static constexpr std::array<std::string_view, 5> kWords = {"success", "incomplete", "unreachable",
                                                             "authentication_rejected", "refused"};
  return kWords[static_cast<std::size_t>(outcome)];
}

bool smtp_host_changed(std::string_view new_host, std::string_view stored_host) {
  return encoding::trim_unicode_space(new_host) != stored_host;
}

std::expected<SmtpSettings, db::StoreError> load_smtp_settings(const db::MainDatabase& database) {
  return db::with_reader(database, [](db::Connection& connection) { return read_settings(connection); });
}

std::expected<void, db::StoreError> clear_smtp_password(db::Connection& connection) {
  auto cleared = db::execute_statement(connection, kClearPassword);
  if (!cleared) return std::unexpected(db::StoreError(std::move(cleared.error())));
  return {};
}

std::expected<SmtpSettings, SmtpSaveError> save_smtp_settings(const db::MainDatabase& database,
                                                              const SmtpSettingsUpdate& update) {
  auto stored = load_smtp_settings(database);
  if (!stored) return std::unexpected(SmtpSaveError(std::move(stored.error())));
  auto sender = validate(update, *stored);
  if (!sender) return std::unexpected(SmtpSaveError(sender.error()));

  std::optional<security::SealedValue> sealed;
  if (update.new_password && !update.new_password->empty()) {
    auto key = security::load_or_create_application_secret(database);
    if (!key) return std::unexpected(SmtpSaveError(SmtpSecretError{std::move(key.error())}));
    auto sealing = security::seal_with_application_key(*key, *update.new_password);
    if (!sealing) return std::unexpected(SmtpSaveError(SmtpSecretError{std::move(sealing.error())}));
    // A password given with auth mode none is sealed (a key failure still fails) and dropped.
    if (update.auth_mode == SmtpAuthMode::UsernamePassword) sealed = std::move(*sealing);
  }

  const std::string host(encoding::trim_unicode_space(update.host));
  const std::string username(encoding::trim_unicode_space(update.username));
  auto written = db::run_in_transaction(
      database, db::Access::Write, [&](db::Connection& connection) -> std::expected<SmtpSettings, db::StoreError> {
        auto upserted = db::execute_statement(
            connection, kUpsertSmtpSettings,
            {host, std::int64_t{update.port}, stored_word(update.transport_security), stored_word(update.auth_mode),
             username, *sender});
        if (!upserted) return std::unexpected(db::StoreError(std::move(upserted.error())));
        if (update.auth_mode == SmtpAuthMode::None) {
          if (auto cleared = clear_smtp_password(connection); !cleared) return std::unexpected(cleared.error());
        } else if (sealed) {
          auto kept = db::execute_statement(connection, kStorePassword, {sealed->view()});
          if (!kept) return std::unexpected(db::StoreError(std::move(kept.error())));
        }
        return SmtpSettings{};
      });
  if (!written) return std::unexpected(SmtpSaveError(std::move(written.error())));
  auto reread = load_smtp_settings(database);
  if (!reread) return std::unexpected(SmtpSaveError(std::move(reread.error())));
  return std::move(*reread);
}

}  // namespace korvane::smtp_settings_store
