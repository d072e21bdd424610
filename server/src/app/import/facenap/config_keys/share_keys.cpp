#include "app/import/facenap/config_keys/share_keys.hpp"

#include <limits>
#include <unordered_set>

#include "shares/filename_blocklist/filename_block_store.hpp"
#include "unicode_fold.hpp"
#include "app/import/facenap/config_keys/shared_key_refs.hpp"

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;

constexpr IniKeyRef kAllow{"Share", "Allow"};
constexpr IniKeyRef kMaxShare{"Share", "MaxShare"};
constexpr IniKeyRef kServerFilesLimit{"Share", "ServerFilesLimit"};
constexpr IniKeyRef kMinShare{"Share", "MinShare"};
constexpr IniKeyRef kMinShareSize{"Share", "MinShareSize"};
constexpr IniKeyRef kMinShareDelay{"Share", "MinShareDelay"};
constexpr IniKeyRef kPreventShouting{"Channels", "PreventShouting"};
constexpr IniKeyRef kLocal2Global{"Share", "Local2GlobalLevel"};
constexpr IniKeyRef kAutoBan{"Share", "AutoBanByFilename"};
constexpr IniKeyRef kAutoBanText{"Share", "AutoBanByFilenameText"};

constexpr IniKeyRef kShareRating{"Share", "EnableRating"};
constexpr IniKeyRef kOther5Rating{"Other5", "EnableRating"};
constexpr IniKeyRef kRatingThreshold{"Other5", "RatingThreshold"};
constexpr IniKeyRef kRatingDefault{"Other5", "RatingDefault"};
constexpr IniKeyRef kRatingSearch{"Other5", "RatingSearch"};
constexpr IniKeyRef kRatingDown{"Other5", "RatingDown"};
constexpr IniKeyRef kRatingUp{"Other5", "RatingUp"};
constexpr IniKeyRef kShareRatingMod{"Share", "RatingMod"};
constexpr IniKeyRef kOther5RatingMod{"Other5", "RatingMod"};

constexpr IniKeyRef kAttestEnable{"NewReport", "Attest_Enable"};
constexpr IniKeyRef kAttestDay{"NewReport", "Attest_Day"};
constexpr IniKeyRef kAttestUpload{"NewReport", "Attest_Upload"};
constexpr IniKeyRef kAttestWrite{"NewReport", "Attest_Write"};

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// The largest size in MiB whose byte count fits 64 bits.
constexpr std::int64_t kMaxMinShareMebibytes = 17592186044415;

SwitchedValue switched(const std::optional<std::uint64_t>& value) { return {value.has_value(), value.value_or(0)}; }

// An integer that switches a limit on with its value above 0 and off otherwise.
ConfigValueResult<void> take_positive_limit(const FaceNapConfig& config, IniKeyRef key, SwitchedValue& target) {
  const auto value = locate_config_value(config, key);
  if (!value) return {};
  const auto number = read_integer_key(*value);
  if (!number) return std::unexpected(number.error());
  target = *number > 0 ? SwitchedValue{true, static_cast<std::uint64_t>(*number)} : SwitchedValue{false, 0};
  return {};
}

// The pieces of the text between '|', trimmed; empty ones dropped, their numbers (from 1) kept.
struct NumberedPiece {
  std::string text;
  std::uint64_t number = 0;
};
std::vector<NumberedPiece> filename_pieces(std::string_view text) {
  std::vector<NumberedPiece> pieces;
  std::uint64_t number = 0;
  for (std::size_t start = 0;;) {
    const std::size_t bar = text.find('|', start);
    const std::string_view piece = encoding::trim_unicode_space(text.substr(start, bar - start));
    ++number;
    if (!piece.empty()) pieces.push_back({std::string(piece), number});
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return pieces;
}

ConfigValueResult<void> take_filename_pieces(const FaceNapConfig& config, std::span<const std::string> base_rules,
                                             ShareKeys& keys) {
  const auto value = locate_config_value(config, kAutoBanText);
  std::vector<NumberedPiece> pieces;
  if (value) {
    pieces = filename_pieces(value->value);
  } else {
    for (const std::string& rule : base_rules) pieces.push_back({rule, 0});
  }
  std::vector<std::string> texts;
  texts.reserve(pieces.size());
  for (const auto& piece : pieces) texts.push_back(piece.text);
  const auto counts = check_filename_block_pieces(texts);
  if (!counts) {
    if (!value) return std::unexpected(reject_key(std::nullopt, kAutoBanText));
    return std::unexpected(value_error(*value, ConfigValueProblem::numbered(Kind::BadFilenamePiece,
                                                                            pieces[counts.error()].number)));
  }
  keys.filename_block_pieces = std::move(texts);
  keys.filename_block_rules = counts->rules;
  keys.filename_block_repeats = counts->repeats;
  return {};
}

// A point value of 0 or more.
ConfigValueResult<void> take_point_value(const FaceNapConfig& config, IniKeyRef key, std::int64_t& target) {
  const auto value = locate_config_value(config, key);
  if (!value) return {};
  const auto number = read_integer_between(*value, 0, kInt64Max);
  if (!number) return std::unexpected(number.error());
  target = *number;
  return {};
}

}  // namespace

std::expected<FilenamePieceCounts, std::size_t> check_filename_block_pieces(std::span<const std::string> pieces) {
  FilenamePieceCounts counts;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto rule = filename_blocklist::normalize_filename_block_rule(pieces[i]);
    if (!rule || rule->bytes.empty() || filename_blocklist::filename_rule_character_count(rule->bytes) < 2) {
      return std::unexpected(i);
    }
    if (seen.insert(rule->bytes).second) {
      ++counts.rules;
    } else {
      ++counts.repeats;
    }
  }
  return counts;
}

ConfigValueResult<ShareKeys> read_share_keys(const FaceNapConfig& config,
                                             const open_nap_settings::OpenNapSettings& base,
                                             std::span<const std::string> base_filename_rules) {
  ShareKeys keys;
  keys.share_per_user_cap = switched(base.share_per_user_cap);
  keys.share_server_total_cap = switched(base.share_server_total_cap);
  keys.share_search_paused = base.share_search_paused;
  keys.min_share_ban_files = switched(base.min_share_ban_files);
  keys.min_share_ban_bytes = switched(base.min_share_ban_bytes);
  keys.min_share_grace_secs = base.min_share_grace_secs;
  keys.min_share_ban_combination = base.min_share_ban_combination;
  keys.prevent_shouting = base.prevent_shouting;
  keys.local2global_moderator_only = base.local2global_moderator_only;
  keys.filename_blocklist_enabled = base.filename_blocklist_enabled;

  if (const auto allow = locate_config_value(config, kAllow)) {
    const auto flag = read_flag(*allow);
    if (!flag) return std::unexpected(flag.error());
    keys.share_search_paused = !*flag;
    keys.allow_line = allow->line;
  }
  for (const auto& [key, target] : {std::pair{kMaxShare, &keys.share_per_user_cap},
                                    std::pair{kServerFilesLimit, &keys.share_server_total_cap},
                                    std::pair{kMinShare, &keys.min_share_ban_files}}) {
    if (auto taken = take_positive_limit(config, key, *target); !taken) return std::unexpected(taken.error());
  }
  if (const auto size = locate_config_value(config, kMinShareSize)) {
    const auto mebibytes = read_integer_key(*size);
    if (!mebibytes) return std::unexpected(mebibytes.error());
    if (*mebibytes > kMaxMinShareMebibytes) return std::unexpected(value_error(*size, Kind::OutOfRange));
    if (*mebibytes <= 0) {
      keys.min_share_ban_bytes.enabled = false;
    } else {
      keys.min_share_ban_bytes = {true, static_cast<std::uint64_t>(*mebibytes) * 1048576};
    }
  }
  if (const auto delay = locate_config_value(config, kMinShareDelay)) {
    const auto millis = read_integer_key(*delay);
    if (!millis) return std::unexpected(millis.error());
    if (*millis <= 0) return std::unexpected(value_error(*delay, Kind::OutOfRange));
    if (*millis % 1000 != 0) return std::unexpected(value_error(*delay, Kind::NotWholeSeconds));
    if (*millis % 60000 != 0) return std::unexpected(value_error(*delay, Kind::NotWholeMinutes));
    keys.min_share_grace_secs = static_cast<std::uint64_t>(*millis / 1000);
  }
  if (auto taken = read_flag_into(config, kPreventShouting, keys.prevent_shouting); !taken) {
    return std::unexpected(taken.error());
  }
  if (const auto level = locate_config_value(config, kLocal2Global)) {
    const auto flag = read_flag(*level);
    if (!flag) return std::unexpected(flag.error());
    keys.local2global_moderator_only = *flag;
    keys.local2global_line = level->line;
  }
  if (auto taken = read_flag_into(config, kAutoBan, keys.filename_blocklist_enabled); !taken) {
    return std::unexpected(taken.error());
  }
  if (auto taken = take_filename_pieces(config, base_filename_rules, keys); !taken) {
    return std::unexpected(taken.error());
  }
  return keys;
}

ConfigValueResult<RatingKeys> read_rating_keys(const FaceNapConfig& config,
                                               const open_nap_settings::PointSettings& base) {
  RatingKeys keys;
  keys.channel_message_credit = base.channel_message_credit;
  keys.initial_grant = base.initial_grant;
  keys.accepted_search_cost = base.accepted_search_cost;
  keys.transfer_requester_cost = base.transfer_requester_cost;
  keys.transfer_sharer_reward = base.transfer_sharer_reward;
  keys.enabled = base.enabled;
  keys.user_transfer_mod_plus_only = base.user_transfer_mod_plus_only;

  const auto enabled = read_paired_flag_keys(config, kShareRating, kOther5Rating);
  if (!enabled) return std::unexpected(enabled.error());
  if (*enabled) keys.enabled = **enabled;
  for (const auto& [key, target] : {std::pair{kRatingThreshold, &keys.channel_message_credit},
                                    std::pair{kRatingDefault, &keys.initial_grant},
                                    std::pair{kRatingSearch, &keys.accepted_search_cost},
                                    std::pair{kRatingDown, &keys.transfer_requester_cost},
                                    std::pair{kRatingUp, &keys.transfer_sharer_reward}}) {
    if (auto taken = take_point_value(config, key, *target); !taken) return std::unexpected(taken.error());
  }
  const auto mod_only = read_paired_flag_keys(config, kShareRatingMod, kOther5RatingMod);
  if (!mod_only) return std::unexpected(mod_only.error());
  if (*mod_only) keys.user_transfer_mod_plus_only = **mod_only;

  const auto browse = read_share_threshold_key(config, kSearchDomShare, base.browse_queue_block.share_count.value);
  if (!browse) return std::unexpected(browse.error());
  keys.browse_queue_share_count = *browse;
  const auto search = read_share_threshold_key(config, kSearchBlockShare, base.search_block.share_count.value);
  if (!search) return std::unexpected(search.error());
  keys.search_share_count = *search;
  return keys;
}

ConfigValueResult<AttestKeys> read_attest_keys(const FaceNapConfig& config,
                                               const open_nap_settings::ConsentSettings& base,
                                               std::optional<bool> login_notice) {
  AttestKeys keys{std::nullopt, base};
  if (const auto checked = read_flag_key(config, kAttestEnable); !checked) return std::unexpected(checked.error());
  if (login_notice.has_value() && !*login_notice) keys.consent.enabled = false;

  if (const auto count = locate_config_value(config, kAttestCount)) {
    const auto attempts = read_integer_between(*count, 0, 65535);
    if (!attempts) return std::unexpected(attempts.error());
    keys.attest_count_line = count->line;
    if (*attempts == 0) {
      keys.consent.mistype_ban_enabled = false;
    } else {
      keys.consent.mistype_ban_enabled = true;
      keys.consent.mistype_ban_attempts = static_cast<std::uint16_t>(*attempts);
      keys.consent.mistype_ban_hours = 24;
    }
  }
  if (const auto days = locate_config_value(config, kAttestDay)) {
    const auto retention = read_integer_between(*days, 1, 65535);
    if (!retention) return std::unexpected(retention.error());
    keys.consent.retention_days = static_cast<std::uint16_t>(*retention);
  }
  if (auto taken = read_flag_into(config, kAttestUpload, keys.consent.transfer_block); !taken) {
    return std::unexpected(taken.error());
  }
  if (auto taken = read_flag_into(config, kAttestWrite, keys.consent.chat_block); !taken) {
    return std::unexpected(taken.error());
  }
  return keys;
}

}  // namespace korvane::facenap
