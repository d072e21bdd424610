#include "settings/smtp/smtp_settings_row.hpp"

#include <utility>

namespace korvane::smtp_settings_store {

std::expected<SmtpSettingsRow, db::SqliteError> map_smtp_settings_row(const db::Row& row) {
  SmtpSettingsRow settings;
  auto host = row.text(0);
  if (!host) return std::unexpected(std::move(host.error()));
  auto port = row.integer(1);
  if (!port) return std::unexpected(std::move(port.error()));
  auto security = row.text(2);
  if (!security) return std::unexpected(std::move(security.error()));
  auto auth = row.text(3);
  if (!auth) return std::unexpected(std::move(auth.error()));
  auto username = row.text(4);
  if (!username) return std::unexpected(std::move(username.error()));
  auto configured = row.boolean(5);
  if (!configured) return std::unexpected(std::move(configured.error()));
  auto sender = row.text(6);
  if (!sender) return std::unexpected(std::move(sender.error()));
  return SmtpSettingsRow{std::move(*host),     *port,       std::move(*security),
                         std::move(*auth),     std::move(*username), *configured,
                         std::move(*sender)};
}

}  // namespace korvane::smtp_settings_store
