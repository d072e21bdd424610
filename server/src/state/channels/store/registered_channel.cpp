#include "state/channels/store/registered_channel.hpp"

#include <array>
#include <unordered_set>
#include <utility>

#include "state/channels/store/channel_diagnostics.hpp"
#include "state/channels/store/channel_name.hpp"
#include "cp932.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::channel {
namespace {

using protocol_text::Key;
using protocol_text::ProtocolLocale;

ChannelStoreError invalid_channel() { return ChannelStoreError(ChannelStoreErrorKind::InvalidChannel); }

std::string default_topic(std::string_view name, ProtocolLocale locale) {
  return protocol_text::render_protocol_text(Key::DYNAMIC_CHANNEL_TOPIC, locale,
                                             {{"channel_name", name}});
}

// Every name valid under the mode and distinct from the earlier ones under the fold.
bool names_acceptable(std::span<const std::string> names, accounts::UserNameMode mode) {
  std::unordered_set<std::string> folded;
  for (const auto& name : names) {
    if (!accounts::validate_user_name(name, mode)) return false;
    if (!folded.insert(encoding::lowercase_chars(name)).second) return false;
  }
  return true;
}

// Space and control bytes, DEL included: a name that users see in space-separated lists holds
// none of them.
bool is_space_or_control(unsigned char byte) { return byte <= 0x20 || byte == 0x7F; }

bool is_ascii_alnum(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// The longest prefix of whole CP932 characters within the limit.
std::string cut_cp932(std::string bytes, std::size_t limit) {
  std::size_t end = 0;
  while (end < bytes.size()) {
    const std::size_t width = encoding::is_cp932_lead_byte(static_cast<unsigned char>(bytes[end])) ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  bytes.resize(end);
  return bytes;
}

}  // namespace

std::expected<RegisteredChannel, ChannelStoreError> new_registered_channel(
    std::string_view name, std::string_view topic, bool is_private, std::uint8_t min_level,
    std::uint16_t member_limit) {
  if (!is_valid_channel_name(name)) return std::unexpected(ChannelStoreError::invalid_channel(std::string(name)));
  if (member_limit < kMinRegisteredMemberLimit) return std::unexpected(invalid_channel());
  RegisteredChannel record;
  record.name = std::string(name);
  record.topic = std::string(topic);
  record.is_private = is_private;
  record.min_level = min_level;
  record.member_limit = member_limit;
  record.is_topic_changeable = !topic.empty();
  return record;
}

std::expected<RegisteredChannel, ChannelStoreError> default_registered_channel(
    std::string_view name, ProtocolLocale locale) {
  if (!is_valid_channel_name(name)) return std::unexpected(ChannelStoreError::invalid_channel(std::string(name)));
  auto record = new_registered_channel(name, default_topic(name, locale), false, 1, 100);
  if (record) {
    record->is_moderated = false;
    record->is_topic_changeable = false;
  }
  return record;
}

std::string render_default_channel_motd(ProtocolLocale locale, std::string_view display_name) {
  constexpr std::array kLines{Key::CHANNEL_MOTD_0, Key::CHANNEL_MOTD_1, Key::CHANNEL_MOTD_2,
                              Key::CHANNEL_MOTD_3, Key::CHANNEL_MOTD_4, Key::CHANNEL_MOTD_5,
                              Key::CHANNEL_MOTD_6};
  std::string motd;
  for (const Key key : kLines) {
    if (!motd.empty()) motd.push_back('\n');
    if (key == Key::CHANNEL_MOTD_1 || key == Key::CHANNEL_MOTD_5) {
      motd += protocol_text::render_protocol_text(key, locale, {{"channel_name", display_name}});
    } else {
      motd += protocol_text::render_protocol_text(key, locale, {});
    }
  }
  return motd;
}

RegisteredChannel fill_registered_channel_defaults(RegisteredChannel record, ProtocolLocale locale) {
  if (record.topic.empty()) record.topic = default_topic(record.name, locale);
  if (record.motd.empty()) record.motd = render_default_channel_motd(locale, record.name);
  return record;
}

std::expected<std::string, ChannelStoreError> clean_channel_name(std::string_view name) {
  auto encoded = encoding::encode_cp932_text(name);
  if (!encoded) return std::unexpected(ChannelStoreError::invalid_channel(std::string(name)));
  std::string_view bytes = *encoded;
  while (!bytes.empty() && is_space_or_control(static_cast<unsigned char>(bytes.front()))) bytes.remove_prefix(1);
  while (!bytes.empty() && is_space_or_control(static_cast<unsigned char>(bytes.back()))) bytes.remove_suffix(1);
  if (bytes.empty() || bytes.size() > kMaxChannelNameBytes) {
    return std::unexpected(ChannelStoreError::invalid_channel(std::string(name)));
  }
  std::string cleaned;
  const auto first = static_cast<unsigned char>(bytes.front());
  if (first != '#' && !is_ascii_alnum(first)) cleaned.push_back('#');
  for (const char c : bytes) {
    if (c != '"') cleaned.push_back(c);
  }
  if (cleaned.empty()) return std::unexpected(ChannelStoreError::invalid_channel(std::string(name)));
  std::erase_if(cleaned, [](char c) { return is_space_or_control(static_cast<unsigned char>(c)); });
  cleaned = cut_cp932(std::move(cleaned), kMaxChannelNameBytes);
  if (cleaned.empty() || cleaned.find('#', 1) != std::string::npos) {
    return std::unexpected(ChannelStoreError::invalid_channel(std::string(name)));
  }
  auto decoded = encoding::decode_cp932_text(cleaned);
  if (!decoded) return std::unexpected(ChannelStoreError::invalid_channel(std::string(name)));
  return std::move(*decoded);
}

std::expected<RegisteredChannel, ChannelStoreError> new_clean_registered_channel(
    std::string_view name, std::string_view topic, bool is_private, std::uint8_t min_level,
    std::uint16_t member_limit) {
  auto cleaned = clean_channel_name(name);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  if (!encoding::encode_cp932_text(topic)) return std::unexpected(invalid_channel());
  return new_registered_channel(*cleaned, topic, is_private, min_level, member_limit);
}

std::string hash_prefixed_channel_name(std::string_view name, bool prefix) {
  if (prefix && !name.starts_with('#')) return "#" + std::string(name);
  return std::string(name);
}

std::expected<RegisteredChannel, ChannelStoreError> with_operators(
    RegisteredChannel record, std::vector<std::string> names, accounts::UserNameMode mode) {
  if (!names_acceptable(names, mode)) return std::unexpected(invalid_channel());
  record.operators = std::move(names);
  return record;
}

std::expected<RegisteredChannel, ChannelStoreError> with_voices(
    RegisteredChannel record, std::vector<std::string> names, accounts::UserNameMode mode) {
  if (!names_acceptable(names, mode)) return std::unexpected(invalid_channel());
  record.voices = std::move(names);
  return record;
}

std::expected<RegisteredChannel, ChannelStoreError> with_operators_copy(
    RegisteredChannel record, std::span<const std::string> names, accounts::UserNameMode mode) {
  return with_operators(std::move(record), std::vector<std::string>(names.begin(), names.end()), mode);
}

std::expected<RegisteredChannel, ChannelStoreError> with_voices_copy(
    RegisteredChannel record, std::span<const std::string> names, accounts::UserNameMode mode) {
  return with_voices(std::move(record), std::vector<std::string>(names.begin(), names.end()), mode);
}

bool name_list_contains_folded(std::span<const std::string> names, std::string_view folded) {
  for (const auto& name : names) {
    if (encoding::lowercase_chars(name) == folded) return true;
  }
  return false;
}

bool is_acceptable_stored_name(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

std::vector<std::string> filter_stored_channel_operators(std::vector<std::string> names,
                                                         std::string_view channel_name) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> folded;
  for (auto& name : names) {
    if (is_acceptable_stored_name(name) && folded.insert(encoding::lowercase_chars(name)).second) {
      kept.push_back(std::move(name));
    } else {
      write_channel_diagnostic("KORVANE_CHANNEL_OPERATORS_DEGRADED channel=" + std::string(channel_name) +
                               " reason=invalid-entry");
    }
  }
  return kept;
}

}  // namespace korvane::channel
