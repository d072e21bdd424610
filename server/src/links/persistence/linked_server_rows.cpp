#include "links/persistence/linked_server_rows.hpp"

namespace korvane::server_link_persistence {
namespace {

LinkedServerError invalid_stored() { return LinkedServerErrorKind::InvalidStored; }

}  // namespace

std::expected<bool, LinkedServerError> stored_link_flag(std::int64_t value) {
  if (value != 0 && value != 1) return std::unexpected(invalid_stored());
  return value == 1;
}

std::expected<CheckedLinkFields, LinkedServerError> check_link_fields(StoredLinkFields stored,
                                                                      HostForm host_form) {
  CheckedLinkFields checked;
  auto host = normalize_link_host_name(stored.hostname);
  if (!host || (host_form == HostForm::MustBeNormal && *host != stored.hostname)) {
    return std::unexpected(invalid_stored());
  }
  checked.hostname = std::move(*host);
  if (stored.port < 1 || stored.port > 65535) return std::unexpected(invalid_stored());
  checked.port = static_cast<std::uint16_t>(stored.port);
  auto lan = check_stored_lan_override_ip(std::move(stored.lan_override_ip));
  if (!lan) return std::unexpected(std::move(lan.error()));
  checked.lan_override_ip = std::move(*lan);
  auto compression = parse_link_compression_mode(stored.compression_mode);
  if (!compression) return std::unexpected(invalid_stored());
  checked.compression_mode = *compression;
  auto auto_reconnect = stored_link_flag(stored.auto_reconnect);
  if (!auto_reconnect) return std::unexpected(std::move(auto_reconnect.error()));
  checked.auto_reconnect = *auto_reconnect;
  if (stored.reconnect_seconds < 1) return std::unexpected(invalid_stored());
  checked.reconnect_seconds = stored.reconnect_seconds;
  auto redirect = stored_link_flag(stored.redirect_target);
  if (!redirect) return std::unexpected(std::move(redirect.error()));
  checked.redirect_target = *redirect;
  auto endpoint = format_link_endpoint(checked.hostname, checked.port);
  if (!endpoint) return std::unexpected(invalid_stored());
  checked.endpoint = std::move(*endpoint);
  auto auth = parse_link_auth_mode(stored.auth_mode);
  if (!auth) return std::unexpected(invalid_stored());
  checked.auth_mode = *auth;
  return checked;
}

}  // namespace korvane::server_link_persistence
