#include "settings/legacy_config_vars/legacy_variables.hpp"

#include <algorithm>
#include <limits>

#include "ascii_case.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "settings/record/validated_setters.hpp"

namespace korvane::legacy_config_vars {
namespace {

using open_nap_settings::OpenNapSettingsErrorKind;

using Applied = std::expected<OpenNapSettings, VariableSetOutcome>;

constexpr std::uint64_t kMaxClones = 256;
constexpr std::uint64_t kMaxU16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kBytesPerMib = 1048576;
constexpr std::uint64_t kMaxShareSizeMib = (std::uint64_t{1} << 44) - 1;
constexpr std::uint64_t kSecondsPerMinute = 60;
constexpr std::uint64_t kMinStatsDelay = 15;
constexpr std::uint64_t kMaxStatsDelay = 300;

// The eight names that live outside the settings record.
constexpr std::array<std::string_view, 8> kOtherVariableNames = {
    "allow_create_channels", "hub_syncban", "hub_syncreg", "hub_syncblock",
    "max_servers_enabled",   "max_servers", "network_hub", "auto_startup"};

std::unexpected<VariableSetOutcome> rejected() {
  return std::unexpected(VariableSetOutcome::Rejected);
}

std::string number(std::uint64_t value) { return std::to_string(value); }
std::string yes_no(bool value) { return std::string(format_yes_no(value)); }

// A yes/no variable held in one bool field of the record.
template <bool OpenNapSettings::*Field>
struct Flag {
  static std::string read(const OpenNapSettings& s) { return yes_no(s.*Field); }
  [[nodiscard]] static Applied write(OpenNapSettings s, std::string_view value) {
    const auto flag = parse_legacy_bool(value);
    if (!flag) return rejected();
    s.*Field = *flag;
    return s;
  }
};

// A number variable with its bounds; an optional field becomes absent at 0.
template <auto Field, std::uint64_t Min, std::uint64_t Max>
struct Number {
  static std::string read(const OpenNapSettings& s) {
    if constexpr (requires { (s.*Field).has_value(); }) {
      return number((s.*Field).value_or(0));
    } else {
      return number(s.*Field);
    }
  }
  [[nodiscard]] static Applied write(OpenNapSettings s, std::string_view value) {
    const auto parsed = parse_legacy_unsigned(value, Max);
    if (!parsed || *parsed < Min) return rejected();
    using Value = std::remove_reference_t<decltype(s.*Field)>;
    if constexpr (requires { (s.*Field).has_value(); }) {
      s.*Field = *parsed == 0 ? Value() : Value(*parsed);
    } else {
      s.*Field = static_cast<Value>(*parsed);
    }
    return s;
  }
};

// The two share caps are checked together after either changes.
template <auto Field>
struct ShareCap {
  static std::string read(const OpenNapSettings& s) { return Number<Field, 0, kMaxU64>::read(s); }
  [[nodiscard]] static Applied write(OpenNapSettings s, std::string_view value) {
    auto changed = Number<Field, 0, kMaxU64>::write(std::move(s), value);
    if (!changed) return changed;
    if (changed->share_per_user_cap == 0u || changed->share_server_total_cap == 0u) {
      return rejected();
    }
    return changed;
  }
};

struct RegisteredOnly {
  static std::string read(const OpenNapSettings& s) { return yes_no(!s.allow_unregistered); }
  [[nodiscard]] static Applied write(OpenNapSettings s, std::string_view value) {
    const auto registered_only = parse_legacy_bool(value);
    if (!registered_only) return rejected();
    const std::uint64_t level = s.unregistered_level;
    const bool password_enabled = s.common_password.has_value();
    auto changed = open_nap_settings::with_login_policy(std::move(s), !*registered_only, level,
                                                        password_enabled, std::nullopt);
    if (!changed) return std::unexpected(settings_error_code(changed.error()));
    return std::move(*changed);
  }
};

struct ShareErrorInform {
  static std::string read(const OpenNapSettings&) { return yes_no(true); }
  [[nodiscard]] static Applied write(OpenNapSettings, std::string_view) { return rejected(); }
};

struct MinShareSize {
  static std::string read(const OpenNapSettings& s) {
    return number(s.min_share_ban_bytes.value_or(0) / kBytesPerMib);
  }
  [[nodiscard]] static Applied write(OpenNapSettings s, std::string_view value) {
    const auto mib = parse_legacy_unsigned(value, kMaxShareSizeMib);
    if (!mib) return rejected();
    s.min_share_ban_bytes = *mib == 0 ? std::nullopt : std::optional(*mib * kBytesPerMib);
    return s;
  }
};

struct MinShareDelay {
  static std::string read(const OpenNapSettings& s) {
    return number(s.min_share_grace_secs / kSecondsPerMinute);
  }
  [[nodiscard]] static Applied write(OpenNapSettings s, std::string_view value) {
    const auto minutes = parse_legacy_unsigned(value, kMaxU64);
    if (!minutes || *minutes > kMaxU64 / kSecondsPerMinute) return rejected();
    s.min_share_grace_secs = *minutes * kSecondsPerMinute;
    return s;
  }
};

struct AllowShare {
  static std::string read(const OpenNapSettings& s) { return yes_no(!s.share_search_paused); }
  [[nodiscard]] static Applied write(OpenNapSettings s, std::string_view value) {
    const auto allow = parse_legacy_bool(value);
    if (!allow) return rejected();
    s.share_search_paused = !*allow;
    return s;
  }
};

struct Row {
  std::string_view name;
  std::string (*read)(const OpenNapSettings&);
  Applied (*write)(OpenNapSettings, std::string_view);
};

template <class V>
constexpr Row row(std::string_view name) {
  return Row{name, &V::read, &V::write};
}

// The seventeen settings variables, in listing order.
constexpr std::array<Row, 17> kSettingsVariables = {
    row<Number<&OpenNapSettings::max_connections_per_ip, 0, kMaxClones>>("max_clones"),
    row<Number<&OpenNapSettings::max_new_logins_per_minute, 0, kMaxU16>>("max_users_per_minute"),
    row<RegisteredOnly>("registered_only"),
    row<ShareCap<&OpenNapSettings::share_per_user_cap>>("max_share"),
    row<ShareCap<&OpenNapSettings::share_server_total_cap>>("max_share_total"),
    row<Flag<&OpenNapSettings::allow_register>>("allow_register"),
    row<ShareErrorInform>("share_error_inform"),
    row<Flag<&OpenNapSettings::prevent_shouting>>("prevent_shouting"),
    row<Number<&OpenNapSettings::min_share_ban_files, 0, kMaxU64>>("min_share"),
    row<MinShareSize>("min_share_size"),
    row<MinShareDelay>("min_share_delay"),
    row<AllowShare>("allow_share"),
    row<Number<&OpenNapSettings::stats_push_secs, kMinStatsDelay, kMaxStatsDelay>>("stats_delay"),
    row<Flag<&OpenNapSettings::drop_search_results>>("drop_search_results"),
    row<Flag<&OpenNapSettings::drop_search_requests>>("drop_search_requests"),
    row<Flag<&OpenNapSettings::drop_browse_results>>("drop_browse_results"),
    row<Flag<&OpenNapSettings::drop_browse_requests>>("drop_browse_requests"),
};

const Row* find_settings_variable(std::string_view name) {
  const auto* found = std::find_if(kSettingsVariables.begin(), kSettingsVariables.end(),
                                   [name](const Row& r) { return r.name == name; });
  return found == kSettingsVariables.end() ? nullptr : found;
}

}  // namespace

const std::array<std::string_view, 17> kSettingsVariableNames = [] {
  std::array<std::string_view, 17> names{};
  std::transform(kSettingsVariables.begin(), kSettingsVariables.end(), names.begin(),
                 [](const Row& r) { return r.name; });
  return names;
}();

VariableSetOutcome settings_error_code(const OpenNapSettingsError& error) {
  switch (error.kind()) {
    case OpenNapSettingsErrorKind::InvalidSettings: return VariableSetOutcome::Rejected;
    case OpenNapSettingsErrorKind::RevisionConflict: return VariableSetOutcome::Conflict;
    default: return VariableSetOutcome::Failed;
  }
}

bool is_settings_variable_name(std::string_view name) {
  return find_settings_variable(name) != nullptr;
}

bool is_legacy_variable_name(std::string_view name) {
  return is_settings_variable_name(name) ||
         std::find(kOtherVariableNames.begin(), kOtherVariableNames.end(), name) !=
             kOtherVariableNames.end();
}

std::optional<bool> parse_legacy_bool(std::string_view text) {
  std::string_view word = open_nap_settings::trim_white_space(text);
  if (word.empty()) return std::nullopt;
  if (word.size() > 1 && word.front() == '"' && word.back() == '"') {
    word = word.substr(1, word.size() - 2);
  }
  if (word.empty()) return std::nullopt;
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(), encoding::ascii_lower);
  if (lower == "1" || lower == "on" || lower == "true") return true;
  if (lower == "0" || lower == "off" || lower == "false") return false;
  return std::nullopt;
}

std::string_view format_yes_no(bool value) { return value ? "yes" : "no"; }

std::optional<std::uint64_t> parse_legacy_unsigned(std::string_view text, std::uint64_t max) {
  std::string_view digits = open_nap_settings::trim_white_space(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> legacy_variable_value(const OpenNapSettings& settings,
                                                 std::string_view name) {
  const Row* variable = find_settings_variable(name);
  if (variable == nullptr) return std::nullopt;
  return variable->read(settings);
}

std::vector<std::pair<std::string, std::string>> collect_legacy_variable_values(
    std::span<const std::string_view> names, const OpenNapSettings& settings) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::string_view name : names) {
    if (auto value = legacy_variable_value(settings, name)) {
      values.emplace_back(std::string(name), std::move(*value));
    }
  }
  return values;
}

std::expected<OpenNapSettings, VariableSetOutcome> apply_legacy_variable(OpenNapSettings settings,
                                                                          std::string_view name,
                                                                          std::string_view value) {
  const Row* variable = find_settings_variable(name);
  if (variable == nullptr) return rejected();
  return variable->write(std::move(settings), value);
}

server_motd::ShareLimitTexts read_share_limit_variables(const OpenNapSettings& settings) {
  return {legacy_variable_value(settings, "min_share").value_or(""),
          legacy_variable_value(settings, "min_share_size").value_or(""),
          legacy_variable_value(settings, "max_share").value_or("")};
}

}  // namespace korvane::legacy_config_vars
