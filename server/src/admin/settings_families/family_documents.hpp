#pragma once
// The request documents of the settings families built here and the words they share. Each
// refuses unknown keys and requires every key; the array form follows the key order. Pure.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json/record.hpp"

namespace korvane::admin_settings_families {

// The level an unregistered login receives: "user" is level 1, "leech" level 0.
enum class UnregisteredLevel : std::uint8_t { User, Leech };
std::span<const std::string_view> variant_names(UnregisteredLevel);
std::string_view unregistered_level_word(std::uint64_t level);

struct LoginSettingsDocument {
  bool allow_unregistered = false;
  bool allow_two_byte_username = false;
  bool multi_login_enabled = false;
  UnregisteredLevel unregistered_level = UnregisteredLevel::User;
  bool common_password_enabled = false;
  std::string common_password;  // empty keeps the retained password
};
const json::RecordSpec& record_spec(const LoginSettingsDocument*);

struct BanSettingsDocument {
  std::uint64_t default_ban_timeout_secs = 0;
};
const json::RecordSpec& record_spec(const BanSettingsDocument*);

}  // namespace korvane::admin_settings_families
