#include "app/import/facenap/config_keys/force_enter_keys.hpp"

#include "app/import/facenap/config_keys/shared_key_refs.hpp"
#include "state/channels/store/channel_name.hpp"
#include "utf8.hpp"

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;
using open_nap_settings::ClientBlockMatchMode;
using open_nap_settings::ClientBlockRule;
using open_nap_settings::ForceEnterLevel;

constexpr IniKeyRef kUseCustomMessage{"Blocked", "UseCustomMessage"};
constexpr IniKeyRef kCustomMessage{"Blocked", "CustomMessage"};
constexpr IniKeyRef kFloodster{"Blocked", "Floodster"};
constexpr std::size_t kMaxClientPatternCharacters = 32;

constexpr std::array<std::string_view, 32> kCustomClientKeys = {
    "CustomClient0",  "CustomClient1",  "CustomClient2",  "CustomClient3",  "CustomClient4",  "CustomClient5",
    "CustomClient6",  "CustomClient7",  "CustomClient8",  "CustomClient9",  "CustomClient10", "CustomClient11",
    "CustomClient12", "CustomClient13", "CustomClient14", "CustomClient15", "CustomClient16", "CustomClient17",
    "CustomClient18", "CustomClient19", "CustomClient20", "CustomClient21", "CustomClient22", "CustomClient23",
    "CustomClient24", "CustomClient25", "CustomClient26", "CustomClient27", "CustomClient28", "CustomClient29",
    "CustomClient30", "CustomClient31",
};

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) encoding::next_code_point(text, at);
  return count;
}

ClientBlockRule client_rule(std::string pattern, const std::string& message, IniKeyRef key) {
  return ClientBlockRule{true, std::move(pattern), ClientBlockMatchMode::prefix, message,
                         "FaceNap " + display_ini_key_ref(key)};
}

}  // namespace

const ForceEnterKeys kFirstForceEnterKeys{
    {"Channels", "ForceEnterChannel"},
    {{{"Channels", "ForceEnter_0"},
      {"Channels", "ForceEnter_1"},
      {"Channels", "ForceEnter_2"},
      {"Channels", "ForceEnter_3"},
      {"Channels", "ForceEnter_4"}}},
};
const ForceEnterKeys kSecondForceEnterKeys{
    {"Channels", "ForceEnterChannel2"},
    {{{"Channels", "ForceEnter2_0"},
      {"Channels", "ForceEnter2_1"},
      {"Channels", "ForceEnter2_2"},
      {"Channels", "ForceEnter2_3"},
      {"Channels", "ForceEnter2_4"}}},
};

ConfigValueResult<std::optional<ForceEnterChannel>> read_force_enter_channel(
    const FaceNapConfig& config, const ForceEnterKeys& keys, bool prepend_hash, std::uint16_t session_limit,
    std::optional<std::uint64_t> max_connections_line) {
  const auto name = locate_config_value(config, keys.channel);
  std::vector<ForceEnterLevel> levels;
  bool every_flag_present = true;
  for (std::size_t level = 0; level < keys.levels.size(); ++level) {
    const auto flag = read_flag_key(config, keys.levels[level]);
    if (!flag) return std::unexpected(flag.error());
    if (!*flag) every_flag_present = false;
    if (flag->value_or(false)) levels.push_back(static_cast<ForceEnterLevel>(level));
  }
  if (!name || !every_flag_present || name->value.empty() || levels.empty()) return std::optional<ForceEnterChannel>{};

  const std::string wanted = channel::hash_prefixed_channel_name(name->value, prepend_hash);
  const auto normalized = channel::clean_channel_name(wanted);
  if (!normalized) return std::unexpected(value_error(*name, Kind::UnacceptableChannelName));
  if (*normalized != wanted) return std::unexpected(value_error(*name, Kind::ChangedByNormalization));
  auto key = channel::normalize_channel_name(*normalized);
  if (!key) return std::unexpected(value_error(*name, Kind::TooLong));
  const bool leech_forced = levels.front() == ForceEnterLevel::leech;
  auto registered = channel::new_registered_channel(*normalized, "", false, leech_forced ? 0 : 1, session_limit);
  if (!registered) {
    return std::unexpected(key_error(kServerMaxConnectionsKey, max_connections_line,
                                     ConfigValueProblem::of(Kind::TooSmallForForceEnter)));
  }
  return std::optional<ForceEnterChannel>(ForceEnterChannel{
      std::move(*registered), std::move(*key), {*normalized, std::move(levels)}, keys.channel, name->line});
}

ConfigValueResult<BlockedClientRules> read_blocked_client_rules(const FaceNapConfig& config) {
  std::int64_t use_custom_message = 0;
  if (const auto use = locate_config_value(config, kUseCustomMessage)) {
    const auto number = read_integer_between(*use, 0, 2);
    if (!number) return std::unexpected(number.error());
    use_custom_message = *number;
  }
  std::string message;
  if (use_custom_message == 1) {
    if (const auto custom = locate_config_value(config, kCustomMessage)) {
      if (custom->value.find('$') != std::string_view::npos) {
        return std::unexpected(value_error(*custom, Kind::DollarSign));
      }
      message = std::string(custom->value);
    }
  }
  BlockedClientRules result;
  if (const auto floodster = locate_config_value(config, kFloodster)) {
    const auto flag = read_flag(*floodster);
    if (!flag) return std::unexpected(flag.error());
    result.floodster_present = true;
    result.floodster_line = floodster->line;
    if (*flag) result.rules.push_back(client_rule("floodster", message, kFloodster));
  }
  for (const std::string_view name : kCustomClientKeys) {
    const IniKeyRef key{"Blocked", name};
    const auto client = locate_config_value(config, key);
    if (!client || client->value.empty()) continue;
    if (character_count(client->value) > kMaxClientPatternCharacters) {
      return std::unexpected(value_error(*client, Kind::TooLong));
    }
    result.rules.push_back(client_rule(std::string(client->value), message, key));
  }
  return result;
}

bool can_match_lowercase_host_port(std::string_view item) {
  const std::size_t colon = item.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = item.substr(0, colon);
  const std::string_view port = item.substr(colon + 1);
  if (host.empty()) return false;
  for (const char c : host) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  if (port.empty() || port.front() == '0' || port.size() > 5) return false;
  std::uint32_t number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return number >= 1 && number <= 65535;
}

}  // namespace korvane::facenap
