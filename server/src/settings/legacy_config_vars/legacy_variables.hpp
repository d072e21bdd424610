#pragma once
// The legacy server variables (max_clones, registered_only, stats_delay, ...) that OpenNap
// operators read and set: their 25 names, the text forms of their values, and, for the
// seventeen that live in the settings record, how a value is read from a record and what a set
// changes in it. Pure; the server-variable operations and the message-of-the-day texts call it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/record/open_nap_settings.hpp"
#include "commands/motd/motd_template.hpp"

namespace korvane::legacy_config_vars {

using open_nap_settings::OpenNapSettings;
using open_nap_settings::OpenNapSettingsError;

// The result of a set: stored (and in force where the store applies it); refused (not settable,
// a value that does not parse or is out of bounds, or a record the settings refuse); every one
// of five attempts met a revision conflict; anything else failed.
enum class VariableSetOutcome : std::uint8_t { Saved, Rejected, Conflict, Failed };

// InvalidSettings is Rejected, RevisionConflict is Conflict, every other error Failed.
VariableSetOutcome settings_error_code(const OpenNapSettingsError& error);

// The seventeen variables of the settings record, in listing order.
extern const std::array<std::string_view, 17> kSettingsVariableNames;

bool is_settings_variable_name(std::string_view name);
// The seventeen, allow_create_channels, the six link variables and auto_startup (compared byte
// for byte).
bool is_legacy_variable_name(std::string_view name);

// White space trimmed, one pair of surrounding double quotes taken off, ASCII case ignored:
// "1", "on", "true" or "0", "off", "false"; anything else (the words "yes" and "no" too) is
// none.
std::optional<bool> parse_legacy_bool(std::string_view text);
std::string_view format_yes_no(bool value);

// White space trimmed, one leading "+" allowed, then ASCII digits only; none for anything else
// or a value above `max`.
std::optional<std::uint64_t> parse_legacy_unsigned(std::string_view text, std::uint64_t max);

// The value text of a settings variable; none for any other name.
std::optional<std::string> legacy_variable_value(const OpenNapSettings& settings,
                                                 std::string_view name);

// (name, value text) for each name, in the given order; every name must be a settings variable.
std::vector<std::pair<std::string, std::string>> collect_legacy_variable_values(
    std::span<const std::string_view> names, const OpenNapSettings& settings);

// The record with the variable set from the value text, or the refusal's outcome.
[[nodiscard]] std::expected<OpenNapSettings, VariableSetOutcome> apply_legacy_variable(
    OpenNapSettings settings, std::string_view name, std::string_view value);

// The values of "min_share", "min_share_size" and "max_share" for the message-of-the-day texts.
server_motd::ShareLimitTexts read_share_limit_variables(const OpenNapSettings& settings);

}  // namespace korvane::legacy_config_vars
