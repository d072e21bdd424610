#pragma once
// Keys of the protocol text catalog, their groups and the protocol locale. The catalog
// (catalog.hpp) owns the texts; any code may name keys and locales.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::protocol_text {

// One catalog key. The enumerators and their numbers come from protocol_text_catalog.txt.
enum class Key : std::uint16_t {
#include "protocol/text/key_enumerators.inc"
};

inline constexpr std::size_t KEY_COUNT = 541;
static_assert(static_cast<std::size_t>(Key::SERVER_LINK_RENAMED) + 1 == KEY_COUNT,
              "the catalog's last key is SERVER_LINK_RENAMED");

// The slot of a key in a stored-text table: its position in ALL_KEYS, which is its number.
constexpr std::size_t key_slot(Key key) { return static_cast<std::size_t>(key); }

// Every key, in ascending numeric order.
inline constexpr std::array<Key, KEY_COUNT> ALL_KEYS = [] {
  std::array<Key, KEY_COUNT> keys{};
  for (std::size_t i = 0; i < KEY_COUNT; ++i) keys[i] = static_cast<Key>(i);
  return keys;
}();

// The catalog groups; a group name is a section of a protocol language file.
enum class Group : std::uint8_t {
  Main,
  Registered,
  Channels,
  Users,
  Servers,
  Share,
  Admin,
  Stats,
  Help,
  Services,
  Log,
  Mail,
};

inline constexpr std::size_t GROUP_COUNT = 12;

std::string_view group_name(Group group);

// The language of the built-in texts a caller wants.
enum class ProtocolLocale : std::uint8_t {
  JaJp = 0,
  En = 1,
};

// "ja-JP" or "en": the stored form of the server's protocol locale setting.
std::string_view protocol_locale_text(ProtocolLocale locale);
std::optional<ProtocolLocale> parse_protocol_locale(std::string_view text);

}  // namespace korvane::protocol_text
