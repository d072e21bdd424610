#include "settings/record/settings_construction.hpp"

#include "hex_text.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "settings/record/validated_setters.hpp"
#include "storage/db/random_uuid.hpp"
#include "protocol/text/catalog.hpp"
#include "commands/motd/motd_frames.hpp"

namespace korvane::open_nap_settings {
namespace {

constexpr std::uint64_t kMaxLimit = 65535;
constexpr std::uint16_t kDefaultClientPort = 8888;
constexpr std::uint64_t kDefaultMaxSessions = 1000;
constexpr std::uint64_t kDefaultLoginTimeoutSeconds = 60;
constexpr std::size_t kConsoleSuffixLength = 8;

bool in_limit_range(std::uint64_t value) { return value >= 1 && value <= kMaxLimit; }

}  // namespace

std::expected<OpenNapSettings, OpenNapSettingsError> new_open_nap_settings(
    std::vector<ListenerEndpoint> endpoints, std::vector<ListenerEndpoint> secondary_endpoints,
    std::uint64_t max_sessions, std::uint64_t max_payload, LoginTimeout login_timeout,
    std::string server_fqdn, ProtocolLocale protocol_locale, bool allow_unregistered,
    std::optional<std::string> common_password, std::uint64_t unregistered_level) {
  if (!in_limit_range(max_sessions) || !in_limit_range(max_payload) || login_timeout.is_zero()) {
    return std::unexpected(invalid_settings());
  }
  if (!server_motd::build_motd_frames(server_fqdn, server_fqdn, true, max_payload)) {
    return std::unexpected(invalid_settings());
  }
  if (unregistered_level >= 2) return std::unexpected(invalid_settings());

  OpenNapSettings settings;
  settings.server_fqdn = std::move(server_fqdn);
  settings.endpoints = std::move(endpoints);
  settings.secondary_endpoints = std::move(secondary_endpoints);
  settings.max_sessions = max_sessions;
  settings.max_payload = max_payload;
  settings.login_timeout = login_timeout;
  settings.protocol_locale = protocol_locale;
  settings.allow_unregistered = allow_unregistered;
  settings.retained_common_password_hash = common_password;
  settings.common_password = std::move(common_password);
  settings.unregistered_level = unregistered_level;
  settings.invite_alias = std::string(first_word(protocol_text::lookup_protocol_text(
      protocol_text::Key::INVITE_ALIAS, to_catalog_locale(protocol_locale))));
  settings.consent = default_consent_for_locale(protocol_locale);
  return settings;
}

std::expected<OpenNapSettings, OpenNapSettingsError> default_open_nap_settings(
    std::string server_fqdn) {
  ListenerEndpoint any_address;  // 0.0.0.0
  any_address.port = kDefaultClientPort;
  auto settings = new_open_nap_settings(
      {any_address}, {}, kDefaultMaxSessions, kMaxLimit, LoginTimeout{kDefaultLoginTimeoutSeconds, 0},
      std::move(server_fqdn), ProtocolLocale::ja_jp, false, std::nullopt,
      static_cast<std::uint64_t>(UserLevel::user));
  if (!settings) return settings;
  const auto id = db::random_uuid_v4();
  if (!id) return std::unexpected(OpenNapSettingsError::persistence(id.error()));
  const std::string suffix = encoding::format_hyphenated_uuid(*id).substr(0, kConsoleSuffixLength);
  return with_console_username(std::move(*settings), "Console-" + suffix);
}

}  // namespace korvane::open_nap_settings
