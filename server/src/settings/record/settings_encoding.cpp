#include "settings/record/settings_encoding.hpp"

#include <limits>

#include "base/json/ipv4_address.hpp"
#include "settings/documents/role_reserved_keys.hpp"
#include "settings/documents/section_documents.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::open_nap_settings {
namespace {

constexpr std::uint64_t kEncodeMillisPerSecond = 1000;
constexpr std::uint32_t kEncodeNanosPerMilli = 1000000;

std::optional<std::uint64_t> login_timeout_millis(const LoginTimeout& timeout) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t below_a_second = timeout.nanoseconds / kEncodeNanosPerMilli;
  if (timeout.seconds > (max - below_a_second) / kEncodeMillisPerSecond) return std::nullopt;
  return timeout.seconds * kEncodeMillisPerSecond + below_a_second;
}

// The standard text of an address: dotted decimal, or the compressed lower-case IPv6 form.
std::string address_text(const bans::IpAddress& address) {
  if (address.family == bans::IpAddress::Family::V6) {
    return bans::format_ipv6_canonical(address);
  }
  return json::format_ipv4_address(
      {{address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]}});
}

ConsentDocument consent_document_of(const ConsentSettings& consent) {
  ConsentDocument document;
  document.enabled = consent.enabled;
  document.body = consent.body;
  document.accept_phrase = consent.accept_phrase;
  document.chat_block = consent.chat_block;
  document.transfer_block = consent.transfer_block;
  document.mistype_ban_enabled = consent.mistype_ban_enabled;
  document.mistype_ban_attempts = consent.mistype_ban_attempts;
  document.mistype_ban_hours = consent.mistype_ban_hours;
  document.retention_days = consent.retention_days;
  return document;
}

}  // namespace

std::expected<RuntimeDocument, OpenNapSettingsError> runtime_document_of(
    const OpenNapSettings& s) {
  const auto millis = login_timeout_millis(s.login_timeout);
  if (!millis) return std::unexpected(invalid_settings());
  RuntimeDocument d;
#define RUNTIME_KEPT(key, member, Type, init, stored, load) d.member = s.member;
#define RUNTIME_KEPT_STORED_DEFAULT(key, member, Type, init, stored, load) d.member = s.member;
#include "settings/documents/runtime_settings_fields.def"

  // The reshaped and derived keys; the older keys stay absent.
  d.login_timeout_millis = *millis;
  if (s.common_password) {
    d.common_password = CommonPasswordRequired{*s.common_password};
  } else {
    d.common_password = CommonPasswordDisabled{};
  }
  d.unregistered_level = static_cast<std::int64_t>(s.unregistered_level);
  d.invite_alias = s.invite_alias;
  d.consent = consent_document_of(s.consent);
  d.role_reserved_keys = derive_role_reserved_keys(s.role_display_names);
  d.allow_share = !s.share_search_paused;
  d.server_liveness_probe.reply_timeout_ms = s.server_liveness_probe_reply_timeout_ms;
  d.ncp_compression.min_bytes = s.ncp_compression_min_bytes;
  return d;
}

std::expected<EncodedSections, OpenNapSettingsError> encode_open_nap_settings_sections(
    const OpenNapSettings& settings) {
  ListenerDocument listeners;
  for (const ListenerEndpoint& endpoint : settings.endpoints) {
    listeners.endpoints.push_back({address_text(endpoint.address), endpoint.port});
  }
  auto listener_text = serialize_listener_document(listeners);
  if (!listener_text) return std::unexpected(invalid_settings());
  auto document = runtime_document_of(settings);
  if (!document) return std::unexpected(std::move(document.error()));
  auto runtime_text = serialize_runtime_document(*document);
  if (!runtime_text) return std::unexpected(invalid_settings());
  return EncodedSections{std::move(*listener_text), std::move(*runtime_text)};
}

}  // namespace korvane::open_nap_settings
