#include "settings/legacy_config_vars/server_variables/server_variable_operations.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "links/persistence/server_link_settings.hpp"

namespace korvane::legacy_config_vars {
namespace {

using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettingsErrorKind;
using server_link_persistence::LegacyVariableOutcome;
using server_link_persistence::LinkedServerRepository;

constexpr int kAttempts = 5;
constexpr std::string_view kAllowCreateChannels = "allow_create_channels";
constexpr std::string_view kAutoStartup = "auto_startup";
constexpr std::string_view kMaxServersEnabled = "max_servers_enabled";
constexpr std::string_view kMaxServers = "max_servers";

// The link variables in listing order; network_hub is read by name only.
constexpr std::array<std::string_view, 5> kListedLinkVariables = {
    "hub_syncban", "hub_syncreg", "hub_syncblock", kMaxServersEnabled, kMaxServers};
constexpr std::string_view kNetworkHub = "network_hub";

bool is_link_variable(std::string_view name) {
  return name == kNetworkHub ||
         std::find(kListedLinkVariables.begin(), kListedLinkVariables.end(), name) !=
             kListedLinkVariables.end();
}

// The settings-variable set: load, change a clone, save with the loaded revision; a revision
// conflict starts over, five attempts in all.
template <class Save>
VariableSetOutcome store_with_retries(const db::MainDatabase& database,
                                      std::string_view name, std::string_view value, Save&& save) {
  if (!is_legacy_variable_name(name)) return VariableSetOutcome::Rejected;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto loaded = open_nap_settings::load_open_nap_settings(database);
    if (!loaded) return VariableSetOutcome::Failed;
    auto changed = apply_legacy_variable(
        open_nap_settings::clone_open_nap_settings(loaded->settings), name, value);
    if (!changed) return changed.error();
    auto saved = save(static_cast<std::uint64_t>(loaded->revision), std::move(*changed));
    if (saved) return VariableSetOutcome::Saved;
    if (saved.error().kind() != OpenNapSettingsErrorKind::RevisionConflict) {
      return settings_error_code(saved.error());
    }
  }
  return VariableSetOutcome::Conflict;
}

VariableSetOutcome set_link_variable(const LinkedServerRepository& link_settings,
                                     std::string_view name, std::string_view value) {
  auto* publisher = link_settings.publisher.get();
  LegacyVariableOutcome outcome = LegacyVariableOutcome::Failed;
  if (name == kMaxServers) {
    const auto limit = parse_legacy_unsigned(value, std::numeric_limits<std::uint32_t>::max());
    if (!limit) return VariableSetOutcome::Rejected;
    outcome = server_link_persistence::apply_max_servers_variable(
        link_settings.database, std::optional(static_cast<std::uint32_t>(*limit)), publisher);
  } else {
    const auto flag = parse_legacy_bool(value);
    if (!flag) return VariableSetOutcome::Rejected;
    if (name == kMaxServersEnabled) {
      const server_link_persistence::MaxServersValue word =
          *flag ? server_link_persistence::MaxServersValue(server_link_persistence::MaxServersOn{})
                : server_link_persistence::MaxServersValue(server_link_persistence::MaxServersOff{});
      outcome = server_link_persistence::apply_max_servers_variable(link_settings.database, word,
                                                                    publisher);
    } else {
      outcome = server_link_persistence::apply_hub_sync_variable(link_settings.database, name,
                                                                 *flag, publisher);
    }
  }
  return outcome == LegacyVariableOutcome::Applied ? VariableSetOutcome::Saved
                                                   : VariableSetOutcome::Failed;
}

}  // namespace

VariableSetOutcome store_legacy_variable(const db::MainDatabase& database,
                                         std::string_view name, std::string_view value,
                                         std::string_view actor) {
  return store_with_retries(database, name, value,
                            [&](std::uint64_t revision, OpenNapSettings settings) {
                              return open_nap_settings::save_open_nap_settings(
                                  database, revision, std::move(settings), actor);
                            });
}

VariableSetOutcome store_legacy_variable_and_apply(
    const open_nap_settings::OpenNapSettingsControl& control, std::string_view name,
    std::string_view value, std::string_view actor) {
  return store_with_retries(control.database(), name, value,
                            [&](std::uint64_t revision, OpenNapSettings settings) {
                              return open_nap_settings::save_and_apply_server_settings(
                                  control, revision, std::move(settings), actor);
                            });
}

std::optional<std::string> read_allow_create_channels(const ServerVariableContext& context) {
  auto connection = context.database.reader();
  if (!connection) return std::nullopt;
  auto policy = channel::load_channel_runtime_policy(*connection);
  if (!policy) return std::nullopt;
  return std::string(format_yes_no(policy->allow_dynamic_create));
}

VariableSetOutcome write_allow_create_channels(const ServerVariableContext& context,
                                               std::string_view name, std::string_view value) {
  if (name != kAllowCreateChannels) return VariableSetOutcome::Rejected;
  const auto allow = parse_legacy_bool(value);
  if (!allow) return VariableSetOutcome::Rejected;
  auto connection = context.database.writer();
  if (!connection) return VariableSetOutcome::Failed;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto loaded = channel::load_channel_runtime_policy(*connection);
    if (!loaded) return VariableSetOutcome::Failed;
    auto saved = channel::save_channel_runtime_policy(
        *connection, loaded->revision, *allow, loaded->max_channels_per_user,
        loaded->max_channels_total, loaded->max_channel_public_bytes);
    if (saved) {
      return channel::apply_channel_runtime_policy(context.channel_policy, *saved)
                 ? VariableSetOutcome::Saved
                 : VariableSetOutcome::Rejected;
    }
    switch (saved.error().kind()) {
      case channel::ChannelStoreErrorKind::RevisionConflict: continue;
      case channel::ChannelStoreErrorKind::InvalidChannelPolicy: return VariableSetOutcome::Rejected;
      default: return VariableSetOutcome::Failed;
    }
  }
  return VariableSetOutcome::Conflict;
}

std::optional<std::string> read_link_variable(const LinkedServerRepository& link_settings,
                                              std::string_view name) {
  if (!is_link_variable(name)) return std::nullopt;
  const auto settings = server_link_persistence::load_server_link_settings(link_settings.database);
  if (!settings) return std::nullopt;
  if (name == "hub_syncban") return std::string(format_yes_no(settings->sync_bans));
  if (name == "hub_syncreg") return std::string(format_yes_no(settings->sync_registered));
  if (name == "hub_syncblock") return std::string(format_yes_no(settings->sync_blocks));
  if (name == kMaxServersEnabled) {
    return std::string(format_yes_no(settings->max_direct_links.value_or(0) > 0));
  }
  if (name == kMaxServers) return std::to_string(settings->max_direct_links.value_or(0));
  return std::string(format_yes_no(settings->hub_mode));
}

std::optional<std::string> read_auto_startup(std::string_view) { return std::nullopt; }

VariableValues list_server_variables(const ServerVariableContext& context) {
  VariableValues values;
  if (auto loaded = open_nap_settings::load_open_nap_settings(context.database)) {
    values = collect_legacy_variable_values(kSettingsVariableNames, loaded->settings);
  }
  if (auto allow = read_allow_create_channels(context)) {
    values.emplace_back(std::string(kAllowCreateChannels), std::move(*allow));
  }
  if (context.link_settings) {
    for (const std::string_view name : kListedLinkVariables) {
      if (auto value = read_link_variable(*context.link_settings, name)) {
        values.emplace_back(std::string(name), std::move(*value));
      }
    }
  }
  if (auto startup = read_auto_startup(kAutoStartup)) {
    values.emplace_back(std::string(kAutoStartup), std::move(*startup));
  }
  return values;
}

std::optional<std::string> get_server_variable(const ServerVariableContext& context,
                                               std::string_view name) {
  if (is_settings_variable_name(name)) {
    auto loaded = open_nap_settings::load_open_nap_settings(context.database);
    if (!loaded) return std::nullopt;
    return legacy_variable_value(loaded->settings, name);
  }
  if (name == kAllowCreateChannels) return read_allow_create_channels(context);
  if (is_link_variable(name)) {
    if (!context.link_settings) return std::nullopt;
    return read_link_variable(*context.link_settings, name);
  }
  if (name == kAutoStartup) return read_auto_startup(name);
  return std::nullopt;
}

VariableSetOutcome set_server_variable(const ServerVariableContext& context, std::string_view name,
                                       std::string_view value, std::string_view actor) {
  if (is_settings_variable_name(name)) {
    if (context.settings_control) {
      return store_legacy_variable_and_apply(*context.settings_control, name, value, actor);
    }
    return store_legacy_variable(context.database, name, value, actor);
  }
  if (name == kAllowCreateChannels) return write_allow_create_channels(context, name, value);
  if (is_link_variable(name) && name != kNetworkHub) {
    if (!context.link_settings) return VariableSetOutcome::Failed;
    return set_link_variable(*context.link_settings, name, value);
  }
  if (name == kAutoStartup) {
    // No start-up registration here: a valid word still cannot be stored.
    return parse_legacy_bool(value) ? VariableSetOutcome::Failed : VariableSetOutcome::Rejected;
  }
  return VariableSetOutcome::Rejected;
}

}  // namespace korvane::legacy_config_vars
