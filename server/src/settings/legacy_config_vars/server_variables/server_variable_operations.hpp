#pragma once
// The three operations on the legacy server variables (list all, read one, set one), each going
// to the store that owns the value: the settings record, the channel runtime policy row, the
// server link settings row, or the start-up registration (which this platform does not have).
// Stateless and blocking: the request handlers run them on the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/channels/store/channel_runtime_policy.hpp"
#include "settings/legacy_config_vars/legacy_variables.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "storage/db/main_database.hpp"
#include "links/persistence/linked_server_repository.hpp"

namespace korvane::legacy_config_vars {

// What the caller hands to every operation.
struct ServerVariableContext {
  db::MainDatabase database;
  // The running channel policy, which a set of allow_create_channels updates.
  channel::ChannelRuntimePolicyControl channel_policy;
  // When present, a set of a settings variable is saved and applied to the running service.
  std::optional<open_nap_settings::OpenNapSettingsControl> settings_control;
  // Without it the link variables can be neither read nor set.
  std::optional<server_link_persistence::LinkedServerRepository> link_settings;
};

using VariableValues = std::vector<std::pair<std::string, std::string>>;

// Every readable variable with its value: the seventeen settings variables (none of them when
// the record does not load), allow_create_channels, the five link variables when there are
// link settings, auto_startup when readable.
VariableValues list_server_variables(const ServerVariableContext& context);

// The value text; none when the name is not readable here or the read failed.
std::optional<std::string> get_server_variable(const ServerVariableContext& context,
                                               std::string_view name);

// Sets the variable with the actor as the settings updater.
VariableSetOutcome set_server_variable(const ServerVariableContext& context, std::string_view name,
                                       std::string_view value, std::string_view actor);

// A settings variable: load, change, save under the loaded revision; a revision conflict loads
// again, five attempts in all. The first saves only, the second saves and applies.
VariableSetOutcome store_legacy_variable(const db::MainDatabase& database,
                                         std::string_view name, std::string_view value,
                                         std::string_view actor);
VariableSetOutcome store_legacy_variable_and_apply(
    const open_nap_settings::OpenNapSettingsControl& control, std::string_view name,
    std::string_view value, std::string_view actor);

// allow_create_channels in the policy row: written under its revision (five attempts), then
// handed to the running policy; Rejected when the running policy cannot take it although the
// row is written.
std::optional<std::string> read_allow_create_channels(const ServerVariableContext& context);
VariableSetOutcome write_allow_create_channels(const ServerVariableContext& context,
                                               std::string_view name, std::string_view value);

// hub_syncban, hub_syncreg, hub_syncblock, max_servers_enabled, max_servers and network_hub;
// none for another name or a failed load.
std::optional<std::string> read_link_variable(
    const server_link_persistence::LinkedServerRepository& link_settings, std::string_view name);

// auto_startup: this platform has no start-up registration, so nothing is ever read.
std::optional<std::string> read_auto_startup(std::string_view name);

}  // namespace korvane::legacy_config_vars
