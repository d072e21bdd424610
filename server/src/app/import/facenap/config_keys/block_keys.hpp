#pragma once
// The user-id blacklist and password keys of a FaceNap configuration ([Other2], [Other5] and
// [Other6]): read into the blacklist fragments, the password deny-list entries and the password
// length rule, each absent key keeping its base value; and the fold of the switches into the
// settings record. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/import/facenap/config_keys/config_values.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::facenap {

struct BlockKeys {
  std::optional<std::uint64_t> password_length_line;  // [Other6] BlockPasswordLength, when present
  std::vector<std::string> user_id_blacklist_fragments;
  std::vector<std::string> password_deny_list;
  bool user_id_blacklist_enabled = false;
  bool password_minimum_length_enabled = false;
  std::uint8_t password_minimum_length = 0;
  friend bool operator==(const BlockKeys&, const BlockKeys&) = default;
};

// The base fragments and entries are what absent keys keep.
[[nodiscard]] ConfigValueResult<BlockKeys> read_block_keys(const FaceNapConfig& config,
                                                           const open_nap_settings::OpenNapSettings& base,
                                                           std::span<const std::string> base_fragments,
                                                           std::span<const std::string> base_deny_list);

// The blacklist switch and the password length rule set in the record; a length of 0 is
// refused with Rejected on [Other6] BlockPasswordLength.
[[nodiscard]] ConfigValueResult<open_nap_settings::OpenNapSettings> apply_block_keys(
    const BlockKeys& keys, open_nap_settings::OpenNapSettings settings);

}  // namespace korvane::facenap
