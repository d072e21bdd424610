#include "state/channels/membership/channel_checks.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "ascii_case.hpp"
#include "cp932.hpp"
#include "name_key.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"
#include "state/channels/membership/member_levels.hpp"
#include "storage/bans/ban_target.hpp"

namespace korvane::channel_membership {
namespace {

// The byte length of the first `chars` characters of well-formed UTF-8 text.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < chars && pos < text.size(); ++i) (void)encoding::next_code_point(text, pos);
  return pos;
}

std::string dotted_quad(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.' +
         std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

}  // namespace

bool is_banned_from_channel(const std::vector<std::string>& bans, std::string_view nick,
                            std::optional<std::uint32_t> address) {
  std::optional<std::string> host;
  for (const std::string_view mask : bans) {
    const std::size_t bang = mask.find('!');
    const std::string_view nick_pattern = mask.substr(0, bang);
    const std::string_view host_pattern = bang == std::string_view::npos ? "*" : mask.substr(bang + 1);
    if (nick_pattern != "*" && ban_pattern_matches(nick_pattern, nick)) return true;
    if (host_pattern == "*" || !address) continue;
    if (!host) host = dotted_quad(*address);
    if (ban_pattern_matches(host_pattern, *host)) return true;
  }
  return false;
}

std::string channel_ban_entry(std::string_view typed) {
  const auto parts = bans::split_ban_target(typed);
  std::string entry = parts.username.empty() ? std::string(bans::kAnyPattern) : std::string(parts.username);
  entry.push_back('!');
  // The address side in the ban store's normal form: empty and the any-address wildcards are "*".
  entry.append(bans::normalize_ban_field(parts.ip_address, true));
  return entry;
}

bool contains_ignoring_ascii_case(const std::vector<std::string>& list, std::string_view text) {
  return position_ignoring_ascii_case(list, text).has_value();
}

std::optional<std::size_t> position_ignoring_ascii_case(const std::vector<std::string>& list, std::string_view text) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (encoding::equal_ignoring_ascii_case(list[i], text)) return i;
  }
  return std::nullopt;
}

bool is_channel_operator(const ChannelRecord& channel, std::string_view name, std::uint64_t level) {
  if (level > kUserLevel) return level >= channel.min_level;
  const std::string folded = encoding::lowercase_chars(name);
  for (const auto& entry : channel.operators) {
    if (encoding::lowercase_chars(entry) == folded) return true;
  }
  return false;
}

bool may_kick_member(std::uint64_t actor_level, std::uint64_t target_level, bool target_is_operator) {
  if (target_level < actor_level) return true;
  return actor_level == kUserLevel && target_level == kUserLevel && !target_is_operator;
}

bool names_equal_folded(std::string_view a, std::string_view b) {
  return encoding::lowercase_chars(a) == encoding::lowercase_chars(b);
}

bool lists_channel_folded(const std::vector<std::string>& channels, std::string_view channel) {
  return std::ranges::any_of(channels, [&](const std::string& name) { return names_equal_folded(name, channel); });
}

std::optional<std::uint16_t> parse_member_limit(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 2) return std::nullopt;
  return value;
}

std::expected<std::uint64_t, ChannelMembershipError> channel_population(const ChannelRecord& channel) {
  std::uint64_t total = channel.members.size();
  if (total > 1) {
    std::vector<std::string> nicks;
    nicks.reserve(channel.members.size());
    for (const auto& member : channel.members) nicks.push_back(encoding::lowercase_chars(member.nickname));
    std::sort(nicks.begin(), nicks.end());
    total = static_cast<std::uint64_t>(std::unique(nicks.begin(), nicks.end()) - nicks.begin());
  }
  for (const auto& [link, count] : channel.linked_member_counts) {
    if (__builtin_add_overflow(total, count, &total)) return std::unexpected(ChannelMembershipError::Storage);
  }
  return total;
}

ChannelRecord new_dynamic_channel(std::string_view name, std::uint64_t serial) {
  ChannelRecord record;
  record.name = std::string(name);
  record.serial = serial;
  record.anonymous_numbers = new_anonymous_number_set();
  record.session_aliases = new_session_alias_map();
  record.name_aliases = new_name_alias_map();
  return record;
}

bool passes_rtf_check(std::string_view raw, bool utf8, bool rtf_allowed) {
  if (rtf_allowed) return true;
  const auto decoded = protocol::decode_wire_text(raw, utf8);
  return decoded && decoded->find("{\\rtf") == std::string::npos;
}

std::expected<std::string, ChannelMembershipError> fit_text_to_wire_budget(std::string_view text, bool utf8,
                                                                          std::uint16_t limit) {
  if (utf8) {
    std::size_t end = 0;
    while (end < text.size()) {
      std::size_t next = end;
      (void)encoding::next_code_point(text, next);
      if (next > limit) break;
      end = next;
    }
    return std::string(text.substr(0, end));
  }
  const auto encoded = encoding::encode_cp932_text(text);
  if (!encoded) return std::unexpected(ChannelMembershipError::Encoding);
  std::size_t end = 0;
  std::size_t chars = 0;
  while (end < encoded->size()) {
    const std::size_t width = encoding::is_cp932_lead_byte(static_cast<unsigned char>((*encoded)[end])) ? 2 : 1;
    if (end + width > limit) break;
    end += width;
    ++chars;
  }
  return std::string(text.substr(0, utf8_prefix_bytes(text, chars)));
}

}  // namespace korvane::channel_membership
