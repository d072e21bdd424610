#include "settings/record/settings_decoding.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "admin/operations/request_documents/uuid_value.hpp"
#include "settings/record/load_rules.hpp"
#include "settings/record/password_hash_check.hpp"
#include "settings/record/settings_construction.hpp"
#include "settings/record/settings_fallbacks.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "settings/record/validated_setters.hpp"
#include "settings/documents/runtime_document.hpp"
#include "settings/documents/section_documents.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::open_nap_settings {
namespace {

using Decoded = std::expected<OpenNapSettings, OpenNapSettingsError>;

constexpr std::uint64_t kMaxLoginsPerMinute = 65535;
constexpr std::uint64_t kMillisPerSecond = 1000;
constexpr std::uint32_t kNanosPerMilli = 1000000;

OpenNapSettingsError stored_fatal() {
  return OpenNapSettingsError(OpenNapSettingsErrorKind::InvalidStoredSettings);
}

std::unexpected<OpenNapSettingsError> refuse_stored() { return std::unexpected(stored_fatal()); }

struct Documents {
  ListenerDocument listeners;
  RuntimeDocument runtime;
  IdentityDocument identity;
};

// The revisions, then the three documents in order.
[[nodiscard]] std::expected<Documents, OpenNapSettingsError> read_documents(const StoredSection& listeners,
                                                             const StoredSection& runtime,
                                                             const StoredSection& identity) {
  if (listeners.revision != runtime.revision || identity.revision != 1) return refuse_stored();
  auto listener_document = parse_listener_document(listeners.json);
  if (!listener_document) return refuse_stored();
  auto runtime_document = parse_runtime_document(runtime.json);
  if (!runtime_document) return refuse_stored();
  auto identity_document = parse_identity_document(identity.json);
  if (!identity_document) return refuse_stored();
  return Documents{std::move(*listener_document), std::move(*runtime_document),
                   std::move(*identity_document)};
}

// A UUID in one of its four text forms, never the nil UUID.
[[nodiscard]] std::expected<ServerId, OpenNapSettingsError> read_server_id(const IdentityDocument& identity) {
  const auto id = admin::parse_uuid(identity.server_id);
  if (!id || id->bytes == ServerId{}) return refuse_stored();
  return id->bytes;
}

// Address literals with a port other than 0; at least one, none twice.
[[nodiscard]] std::expected<std::vector<ListenerEndpoint>, OpenNapSettingsError> read_endpoints(
    const ListenerDocument& document) {
  std::vector<ListenerEndpoint> endpoints;
  for (const EndpointDocument& entry : document.endpoints) {
    const auto address = bans::parse_ip_address(entry.address);
    if (!address || entry.port == 0) return refuse_stored();
    endpoints.push_back({*address, entry.port});
  }
  if (endpoints.empty()) return refuse_stored();
  for (auto it = endpoints.begin(); it != endpoints.end(); ++it) {
    if (std::find(endpoints.begin(), it, *it) != it) return refuse_stored();
  }
  return endpoints;
}

// A per-second limit, when stored, wins (times 60, at most 65535).
std::uint16_t effective_logins_per_minute(const RuntimeDocument& document) {
  if (!document.max_new_logins_per_second) return document.max_new_logins_per_minute;
  return static_cast<std::uint16_t>(
      std::min<std::uint64_t>(std::uint64_t{*document.max_new_logins_per_second} * 60,
                              kMaxLoginsPerMinute));
}

// The common password and the unregistered level are checked as stored data,
// then the constructor checks the rest.
[[nodiscard]] Decoded construct(const RuntimeDocument& document, std::vector<ListenerEndpoint> endpoints) {
  std::optional<std::string> common_password;
  if (const auto* required = std::get_if<CommonPasswordRequired>(&document.common_password)) {
    auto checked = parse_password_hash(required->password_hash);
    if (!checked) return refuse_stored();
    common_password = std::move(*checked);
  }
  if (document.unregistered_level < 0 ||
      document.unregistered_level > static_cast<std::int64_t>(UserLevel::console)) {
    return refuse_stored();
  }
  const LoginTimeout timeout{
      document.login_timeout_millis / kMillisPerSecond,
      static_cast<std::uint32_t>(document.login_timeout_millis % kMillisPerSecond) * kNanosPerMilli};
  return new_open_nap_settings(std::move(endpoints), {}, document.max_sessions,
                               document.max_payload, timeout, document.server_fqdn,
                               document.protocol_locale, document.allow_unregistered,
                               std::move(common_password),
                               static_cast<std::uint64_t>(document.unregistered_level));
}

// The newest of the stored alias forms, else the first word of the locale's text.
std::string stored_invite_alias(const OpenNapSettings& settings, const RuntimeDocument& document) {
  if (document.invite_alias) return *document.invite_alias;
  if (document.invite_aliases) {
    return document.invite_aliases->empty() ? std::string() : document.invite_aliases->front();
  }
  if (document.force_invite_command) return *document.force_invite_command;
  return std::string(first_word(protocol_text::lookup_protocol_text(
      protocol_text::Key::INVITE_ALIAS, to_catalog_locale(settings.protocol_locale))));
}

// Admission, the console user, notices and the invite alias. Runs after the kept values, so
// the user-name rules see the stored allow_two_byte_username.
[[nodiscard]] Decoded decode_admission_and_chat(OpenNapSettings settings, const RuntimeDocument& document) {
  if (document.retained_common_password_hash) {
    auto checked = parse_password_hash(*document.retained_common_password_hash);
    if (!checked) return std::unexpected(std::move(checked.error()));
    settings.retained_common_password_hash = std::move(*checked);
  }
  settings.max_new_logins_per_minute = effective_logins_per_minute(document);
  auto named = with_console_username(std::move(settings), document.console_username);
  if (!named) return named;
  auto noticed = with_login_notice_settings(std::move(*named), document.login_notice_enabled,
                                            document.login_message_sender,
                                            document.login_notice_body);
  if (!noticed) return noticed;
  auto with_message = with_motd(std::move(*noticed), document.motd);
  if (!with_message) return with_message;
  settings = std::move(*with_message);
  const std::string alias = stored_invite_alias(settings, document);
  return with_invite_alias(std::move(settings), alias);
}

// Block rules, the update check, the names shown, keyword autojoin and forced entry.
[[nodiscard]] Decoded decode_services_and_channels(OpenNapSettings settings,
                                                   const RuntimeDocument& document) {
  auto ruled = with_client_block_rules(std::move(settings), document.client_block_rules);
  if (!ruled) return ruled;
  auto checked = with_update_check_settings(std::move(*ruled), document.update_check_enabled,
                                            document.update_check_endpoint);
  if (!checked) return checked;
  settings = std::move(*checked);
  // A display name the setter refuses is dropped without a word; the record keeps its own.
  if (auto shown = with_display_name(settings, document.display_name)) settings = std::move(*shown);
  settings = set_protocol_language_name(std::move(settings), document.protocol_language_name);
  settings = set_keyword_file_autojoin(std::move(settings), document.keyword_file_autojoin_enabled,
                                       document.keyword_file_autojoin_prefix);
  return with_force_enter_settings(std::move(settings), document.force_enter);
}

// The fallbacks, the chat flood limits, the remote-admin hash, the share pause and wire timing.
[[nodiscard]] Decoded decode_remaining(OpenNapSettings settings, const RuntimeDocument& document,
                                       std::ostream& diagnostics) {
  settings = decode_local2global(std::move(settings), document.local2global_moderator_only,
                                 document.local2global_external_address, diagnostics);
  settings = decode_consent(std::move(settings), document.consent, diagnostics);
  settings = decode_announcement(std::move(settings), document, diagnostics);
  settings = decode_role_labels(std::move(settings), document.role_display_names, diagnostics);
  auto limited = load_kept_values(std::move(settings), document, LoadStage::after_fallbacks);
  if (!limited) return limited;
  settings = std::move(*limited);
  if (document.remote_admin_password_hash) {
    auto checked = parse_password_hash(*document.remote_admin_password_hash);
    if (!checked) return std::unexpected(std::move(checked.error()));
    settings.remote_admin_password_hash = std::move(*checked);
  }
  if (!document.allow_share) settings.share_search_paused = true;
  return decode_wire_timing(std::move(settings), document, diagnostics);
}

}  // namespace

std::expected<LoadedOpenNapSettings, OpenNapSettingsError> decode_open_nap_settings_sections(
    const StoredSection& listeners, const StoredSection& runtime, const StoredSection& identity,
    std::ostream& diagnostics) {
  auto documents = read_documents(listeners, runtime, identity);
  if (!documents) return std::unexpected(std::move(documents.error()));
  const RuntimeDocument& document = documents->runtime;
  auto server_id = read_server_id(documents->identity);
  if (!server_id) return std::unexpected(std::move(server_id.error()));
  auto endpoints = read_endpoints(documents->listeners);
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));

  auto settings = construct(document, std::move(*endpoints));
  if (settings) {
    settings = load_kept_values(std::move(*settings), document, LoadStage::before_fallbacks);
  }
  for (auto* step : {decode_admission_and_chat, decode_services_and_channels}) {
    if (settings) settings = step(std::move(*settings), document);
  }
  if (settings) settings = decode_remaining(std::move(*settings), document, diagnostics);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return LoadedOpenNapSettings{std::move(*settings), listeners.revision, *server_id};
}

}  // namespace korvane::open_nap_settings
