#pragma once
// The share, rating and NewReport attest key groups of a FaceNap configuration: each reader
// checks its keys in a fixed order and returns the values for this server's share settings,
// point settings and login consent, taking the base value for every absent key, or the first
// refusal. They only read. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/import/facenap/config_keys/config_values.hpp"
#include "settings/documents/point_settings.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::facenap {

// A limit that can be switched off while keeping its value.
struct SwitchedValue {
  bool enabled = false;
  std::uint64_t value = 0;
  friend bool operator==(const SwitchedValue&, const SwitchedValue&) = default;
};

struct ShareKeys {
  SwitchedValue share_per_user_cap;
  SwitchedValue share_server_total_cap;
  bool share_search_paused = false;
  std::optional<std::uint64_t> allow_line;  // [Share] Allow, when present
  SwitchedValue min_share_ban_files;
  SwitchedValue min_share_ban_bytes;
  std::uint64_t min_share_grace_secs = 0;
  open_nap_settings::MinShareCombination min_share_ban_combination{};  // the base's, unchanged
  std::optional<std::uint64_t> local2global_line;  // [Share] Local2GlobalLevel, when present
  std::vector<std::string> filename_block_pieces;  // trimmed, repeats kept, in order
  std::size_t filename_block_rules = 0;            // distinct rules among them
  std::size_t filename_block_repeats = 0;
  bool prevent_shouting = false;
  bool local2global_moderator_only = false;
  bool filename_blocklist_enabled = false;
  friend bool operator==(const ShareKeys&, const ShareKeys&) = default;
};

struct FilenamePieceCounts {
  std::size_t rules = 0;
  std::size_t repeats = 0;
  friend bool operator==(const FilenamePieceCounts&, const FilenamePieceCounts&) = default;
};

// The distinct rules and repeats among the pieces, or the 0-based index of the first piece that
// makes no filename block rule of at least two CP932 characters.
[[nodiscard]] std::expected<FilenamePieceCounts, std::size_t> check_filename_block_pieces(
    std::span<const std::string> pieces);

// `base_filename_rules` are the rule texts an absent [Share] AutoBanByFilenameText keeps.
[[nodiscard]] ConfigValueResult<ShareKeys> read_share_keys(const FaceNapConfig& config,
                                                           const open_nap_settings::OpenNapSettings& base,
                                                           std::span<const std::string> base_filename_rules);

struct RatingKeys {
  ShareThreshold browse_queue_share_count;
  ShareThreshold search_share_count;
  std::int64_t channel_message_credit = 0;
  std::int64_t initial_grant = 0;
  std::int64_t accepted_search_cost = 0;
  std::int64_t transfer_requester_cost = 0;
  std::int64_t transfer_sharer_reward = 0;
  bool enabled = false;
  bool user_transfer_mod_plus_only = false;
  friend bool operator==(const RatingKeys&, const RatingKeys&) = default;
};

[[nodiscard]] ConfigValueResult<RatingKeys> read_rating_keys(const FaceNapConfig& config,
                                                             const open_nap_settings::PointSettings& base);

struct AttestKeys {
  std::optional<std::uint64_t> attest_count_line;  // [NewReport] Attest_Cnt, when present
  open_nap_settings::ConsentSettings consent;     // the base with the imported fields replaced
  friend bool operator==(const AttestKeys&, const AttestKeys&) = default;
};

// `login_notice` is what [Other] LoginIMEnabled gave: none when absent, false for "0"; the
// consent switch follows it (off for "0", the base's when absent).
[[nodiscard]] ConfigValueResult<AttestKeys> read_attest_keys(const FaceNapConfig& config,
                                                             const open_nap_settings::ConsentSettings& base,
                                                             std::optional<bool> login_notice);

}  // namespace korvane::facenap
