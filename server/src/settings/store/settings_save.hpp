#pragma once
// The four saves of the settings record. Each writes the record's two revisioned sections in
// one BEGIN IMMEDIATE transaction from the revision the caller loaded to the next one, refuses
// a revision another writer already replaced, and returns the saved record; two of them then
// apply it to the running service. Blocking: callers run them on the blocking pool. A save that
// fails leaves the sections, the toggle sections, the policy row and the running service as
// they were.

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "state/channels/store/channel_runtime_policy.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::open_nap_settings {

// The save of every admin settings family, the console bridge and the legacy variables when
// their caller holds the control: also writes the changed toggle sections and clears the
// announcement deliveries when the announcement body changed; after the commit applies the
// record (settings_apply.hpp). The saved record's announcement revision is the stored one, plus
// 1 when the body changed.
[[nodiscard]] std::expected<LoadedOpenNapSettings, OpenNapSettingsError>
save_and_apply_server_settings(const OpenNapSettingsControl& control, std::uint64_t expected_revision,
                               OpenNapSettings settings, std::string_view updater);

// The same, storing the wallop-on-server-bans preference inside the transaction too.
[[nodiscard]] std::expected<LoadedOpenNapSettings, OpenNapSettingsError>
save_and_apply_with_operator_notice(const OpenNapSettingsControl& control,
                                    std::uint64_t expected_revision, OpenNapSettings settings,
                                    std::string_view updater, bool wallop_server_bans);

// The writes a family adds inside the save's transaction, once the stored revision matched and
// both sections are written (a list kept in a table of its own); their failure rolls the whole
// save back.
using InsideSaveWrite = std::function<std::expected<void, OpenNapSettingsError>(db::Connection&)>;

// save_and_apply_server_settings with `inside` run just before the commit.
[[nodiscard]] std::expected<LoadedOpenNapSettings, OpenNapSettingsError>
save_and_apply_with_inside_write(const OpenNapSettingsControl& control, std::uint64_t expected_revision,
                                 OpenNapSettings settings, std::string_view updater, InsideSaveWrite inside);

// The same writes with the database alone; nothing is applied.
[[nodiscard]] std::expected<LoadedOpenNapSettings, OpenNapSettingsError> save_open_nap_settings(
    const db::MainDatabase& database, std::uint64_t expected_revision,
    OpenNapSettings settings, std::string_view updater);

// The new values of the channel runtime policy row.
struct ChannelPolicyValues {
  bool allow_dynamic_create = false;
  std::uint8_t max_channels_per_user = 10;       // below 16
  std::uint16_t max_channels_total = 100;        // below 1024
  std::uint16_t max_channel_public_bytes = 8192;  // not 0
  bool anonymous_leech_identity = true;
  std::uint16_t anonymous_user_cap = 1000;  // at least 2
};

struct SavedSettingsAndPolicy {
  LoadedOpenNapSettings settings;
  channel::ChannelRuntimePolicy policy;
};

// The channel settings family and the FaceNap import: also writes all seven policy columns
// under the policy's own revision check, and checks that every forced-entry channel is
// registered; nothing is applied (the caller applies).
[[nodiscard]] std::expected<SavedSettingsAndPolicy, OpenNapSettingsError>
save_open_nap_settings_and_channel_policy(const db::MainDatabase& database,
                                          std::uint64_t expected_revision, OpenNapSettings settings,
                                          std::string_view updater,
                                          std::uint64_t expected_policy_revision,
                                          const ChannelPolicyValues& policy);

// The channel settings family's save: the checks of the applying saves, then the writes of
// save_open_nap_settings_and_channel_policy; after the commit the record is applied and the saved
// policy handed to the live policy handle, whose poisoned lock is InvalidSettings (the save is
// committed by then).
[[nodiscard]] std::expected<SavedSettingsAndPolicy, OpenNapSettingsError> save_and_apply_channel_settings(
    const OpenNapSettingsControl& control, std::uint64_t expected_revision, OpenNapSettings settings,
    std::string_view updater, std::uint64_t expected_policy_revision, const ChannelPolicyValues& policy,
    const channel::ChannelRuntimePolicyControl& live_policy);

}  // namespace korvane::open_nap_settings
