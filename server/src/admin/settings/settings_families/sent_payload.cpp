#include "admin/settings/settings_families/sent_payload.hpp"

#include "cp932.hpp"
#include "network/client_session/session/consent_notice.hpp"
#include "network/client_session/session/login_hand_off.hpp"
#include "unicode_fold.hpp"

namespace korvane::admin_settings_families {

std::uint64_t wire_text_size(std::string_view text) {
  const auto cp932 = encoding::encode_cp932_text(text);
  const std::uint64_t utf8 = text.size();
  return cp932 && cp932->size() > utf8 ? cp932->size() : utf8;
}

std::optional<std::uint64_t> notice_payload_size(bool enabled, std::string_view sender, std::string_view body) {
  if (!enabled || body.empty()) return std::nullopt;
  std::optional<std::uint64_t> size;
  for (const bool utf8 : {false, true}) {
    auto payload = open_nap_session::build_notice_payload(sender, body, utf8);
    if (payload && (!size || payload->size() > *size)) size = payload->size();
  }
  return size;
}

std::optional<std::uint64_t> consent_payload_size(const open_nap_settings::OpenNapSettings& settings) {
  if (!settings.consent.enabled) return std::nullopt;
  const std::string text = open_nap_session::render_consent_phrase(settings.consent);
  if (encoding::trim_unicode_space(text).empty()) return std::nullopt;
  return notice_payload_size(true, settings.login_message_sender, text);
}

std::uint64_t motd_line_payload_size(std::string_view line) { return wire_text_size(line); }

std::optional<std::uint64_t> motd_payload_size(std::string_view motd) {
  std::optional<std::uint64_t> largest;
  while (!motd.empty()) {
    const auto end = motd.find('\n');
    std::string_view line = motd.substr(0, end);
    motd = end == std::string_view::npos ? std::string_view() : motd.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(';')) continue;
    const std::uint64_t size = motd_line_payload_size(line);
    if (!largest || size > *largest) largest = size;
  }
  return largest;
}

std::uint64_t sent_payload_limit(const open_nap_settings::OpenNapSettings& settings) {
  return settings.client_payload_limits.default_max_payload;
}

void write_sent_payload(json::Writer& writer, std::optional<std::uint64_t> size,
                        const open_nap_settings::OpenNapSettings& settings) {
  if (!size) return;
  writer.key("sentPayload");
  writer.begin_object();
  writer.key("size");
  writer.unsigned_int(*size);
  writer.key("limit");
  writer.unsigned_int(sent_payload_limit(settings));
  writer.end_object();
}

}  // namespace korvane::admin_settings_families
