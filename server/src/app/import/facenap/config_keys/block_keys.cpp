#include "app/import/facenap/config_keys/block_keys.hpp"

#include <unordered_set>

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;

constexpr IniKeyRef kOther2BlockIdName{"Other2", "BlockIdNameEnabled"};
constexpr IniKeyRef kOther5BlockIdName{"Other5", "BlockIdNameEnabled"};
constexpr IniKeyRef kBlockIdName{"Other5", "BlockIdName"};
constexpr IniKeyRef kBlockPassword{"Other6", "BlockPassword"};
constexpr IniKeyRef kBlockPasswordLengthEnable{"Other6", "BlockPasswordLengthEnable"};
constexpr IniKeyRef kBlockPasswordLength{"Other6", "BlockPasswordLength"};

// A tab, a space, ",", "|" or the ideographic space U+3000 (UTF-8 E3 80 80).
bool has_separator(std::string_view text) {
  return text.find_first_of("\t ,|") != std::string_view::npos || text.find("\xe3\x80\x80") != std::string_view::npos;
}

// The words between spaces, each once, in order. Empty words (from a leading, trailing or
// doubled space) are dropped: the deny list holds no empty entry.
std::vector<std::string> deny_list_words(std::string_view text) {
  std::vector<std::string> words;
  std::unordered_set<std::string_view> seen;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t space = std::min(text.find(' ', start), text.size());
    const std::string_view word = text.substr(start, space - start);
    if (!word.empty() && seen.insert(word).second) words.emplace_back(word);
    start = space + 1;
  }
  return words;
}

}  // namespace

ConfigValueResult<BlockKeys> read_block_keys(const FaceNapConfig& config,
                                             const open_nap_settings::OpenNapSettings& base,
                                             std::span<const std::string> base_fragments,
                                             std::span<const std::string> base_deny_list) {
  BlockKeys keys{std::nullopt,
                 {base_fragments.begin(), base_fragments.end()},
                 {base_deny_list.begin(), base_deny_list.end()},
                 base.user_id_blacklist_enabled,
                 base.password_minimum_length_enabled,
                 base.password_minimum_length};
  const auto blacklist = read_paired_flag_keys(config, kOther2BlockIdName, kOther5BlockIdName);
  if (!blacklist) return std::unexpected(blacklist.error());
  if (*blacklist) keys.user_id_blacklist_enabled = **blacklist;

  if (const auto fragment = locate_config_value(config, kBlockIdName)) {
    if (has_separator(fragment->value)) return std::unexpected(value_error(*fragment, Kind::SeparatorCharacter));
    keys.user_id_blacklist_fragments.clear();
    if (!fragment->value.empty()) keys.user_id_blacklist_fragments.emplace_back(fragment->value);
  }
  if (const auto deny = locate_config_value(config, kBlockPassword)) keys.password_deny_list = deny_list_words(deny->value);
  if (auto read = read_flag_into(config, kBlockPasswordLengthEnable, keys.password_minimum_length_enabled); !read) {
    return std::unexpected(read.error());
  }
  if (const auto length = locate_config_value(config, kBlockPasswordLength)) {
    const auto number = read_integer_between(*length, 1, 255);
    if (!number) return std::unexpected(number.error());
    keys.password_minimum_length = static_cast<std::uint8_t>(*number);
    keys.password_length_line = length->line;
  }
  return keys;
}

ConfigValueResult<open_nap_settings::OpenNapSettings> apply_block_keys(const BlockKeys& keys,
                                                                       open_nap_settings::OpenNapSettings settings) {
  if (keys.password_minimum_length == 0) {
    return std::unexpected(reject_key(keys.password_length_line, kBlockPasswordLength));
  }
  settings.user_id_blacklist_enabled = keys.user_id_blacklist_enabled;
  settings.password_minimum_length_enabled = keys.password_minimum_length_enabled;
  settings.password_minimum_length = keys.password_minimum_length;
  return settings;
}

}  // namespace korvane::facenap
