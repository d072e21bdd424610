#pragma once
// User modes: the 27 categories of server notices a user can show or hide, the mode command
// that changes a user's mask, the listing of what a mask shows, and the category of one bit.
// Pure; the mask itself lives in the caller's session record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::protocol {

struct UserMode {
  std::string_view name;  // upper-case ASCII
  std::uint64_t bit = 0;
  bool operator_only = false;

  friend bool operator==(const UserMode&, const UserMode&) = default;
};

// In lookup and listing order (not the order of the bits).
inline constexpr std::array<UserMode, 27> kUserModes = {{
    {"ERROR", 0x2, false},          {"ANNOUNCE", 0x4, false},      {"MBAN", 0x10, true},
    {"MBANCONN", 0x20, true},       {"SBAN", 0x40, true},          {"SBANCONN", 0x80, true},
    {"CHANGE", 0x100, true},        {"KILL", 0x200, true},         {"LEVEL", 0x400, true},
    {"SERVER", 0x800, true},        {"MUZZLE", 0x1000, true},      {"PORT", 0x2000, true},
    {"WALLOP", 0x4000, true},       {"CLOAK", 0x8000, true},       {"FLOOD", 0x10000, true},
    {"MSG", 0x20000, true},         {"WHOIS", 0x40000, true},      {"BROWSE", 0x800000, true},
    {"MOTD", 0x1000000, true},      {"MFRIEND", 0x10000000, true}, {"SFRIEND", 0x20000000, true},
    {"CHANNEL", 0x100000, true},    {"REGISTER", 0x200000, true},  {"VAR", 0x400000, true},
    {"PING", 0x2000000, true},      {"LEECH", 0x4000000, true},    {"SAMENIC", 0x8000000, true},
}};

// The union of every category's bit.
inline constexpr std::uint64_t kFullModeSet = 0x3ff7fff6;

// A set bit hides the category. Applies "all", "none", "+NAME" and "-NAME" words in order,
// later words winning; unknown words, and operator-only names without the operator flag, are
// ignored. Bits outside the full mode set are kept.
std::uint64_t apply_user_mode_changes(std::uint64_t mask, std::string_view arguments,
                                      bool operator_flag);

// The names of the categories the mask shows, in table order, joined by single spaces.
std::string format_user_mode(std::uint64_t mask, bool operator_flag);

// Every category the user may see, in table order, each "+NAME" when shown or "-NAME" when
// hidden, joined by single spaces.
std::string format_user_mode_switches(std::uint64_t mask, bool operator_flag);

// The category whose bit equals the value; none unless exactly one known bit is set.
std::optional<UserMode> user_mode_for_bit(std::uint64_t value);

}  // namespace korvane::protocol
