#include "settings/store/settings_save.hpp"

#include <functional>
#include <limits>

#include "settings/control/settings_apply.hpp"
#include "settings/record/role_labels.hpp"
#include "settings/record/settings_encoding.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "settings/store/feature_toggle_sections.hpp"
#include "settings/store/operator_notice_settings.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "storage/db/store_transaction.hpp"
#include "storage/db/statement.hpp"

namespace korvane::open_nap_settings {
namespace {

using Saved = std::expected<LoadedOpenNapSettings, OpenNapSettingsError>;
using Step = std::expected<void, OpenNapSettingsError>;

constexpr std::string_view kClearAnnouncementDeliveries = "DELETE FROM announcement_delivery";
constexpr std::string_view kUpdateChannelPolicy =
    "UPDATE channel_runtime_policy SET revision = ?1, allow_dynamic_create = ?2, "
    "max_channels_per_user = ?3, max_channels_total = ?4, max_channel_public_bytes = ?5, "
    "anonymous_leech_identity = ?6, anonymous_user_cap = ?7 WHERE singleton = 1 AND revision = ?8";

constexpr std::uint64_t kMaxRevision = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint16_t kMaxChannelsPerUser = 15;
constexpr std::uint16_t kMaxChannelsTotal = 1023;
constexpr std::uint16_t kMinAnonymousUserCap = 2;

std::unexpected<OpenNapSettingsError> fail(OpenNapSettingsErrorKind kind) {
  return std::unexpected(OpenNapSettingsError(kind));
}

std::unexpected<OpenNapSettingsError> database_error(db::StoreError error) {
  return std::unexpected(OpenNapSettingsError::persistence(std::move(error)));
}

// What the saves add to the common writes, each run at its place when set.
struct SaveHooks {
  // After the stored record is read, before its revision is compared.
  std::function<Step(db::Connection&)> after_read;
  // After the name checks of the new record.
  std::function<Step(db::Connection&, const OpenNapSettings&)> after_name_checks;
  // After both sections are written.
  std::function<Step(db::Connection&)> after_updates;
  // After the announcement deliveries are cleared, just before the commit.
  std::function<Step(db::Connection&)> before_commit;
};

[[nodiscard]] Step run(const auto& hook, auto&... arguments) {
  if (!hook) return {};
  return hook(arguments...);
}

[[nodiscard]] Step check_one_row(std::expected<std::int64_t, OpenNapSettingsError> changed) {
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed != 1) return fail(OpenNapSettingsErrorKind::RevisionConflict);
  return {};
}

// The writes of every save, inside the transaction, once the stored sections are read.
[[nodiscard]] Saved write_stored(db::Connection& c, db::StoreTransaction& transaction,
                                 const StoredSections& sections, std::uint64_t expected_revision,
                                 OpenNapSettings settings, std::string_view updater, const SaveHooks& hooks,
                                 DecodedRecordCache* cache) {
  for (const auto& section : sections) {
    if (!section) return fail(OpenNapSettingsErrorKind::SettingsNotInitialized);
  }
  std::shared_ptr<const LoadedOpenNapSettings> stored;
  if (cache) {
    auto held = decode_stored_sections(c, sections, *cache);
    if (!held) return std::unexpected(std::move(held.error()));
    stored = std::move(*held);
  } else {
    auto decoded = decode_stored_sections(c, sections);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    stored = std::make_shared<const LoadedOpenNapSettings>(std::move(*decoded));
  }
  if (Step done = run(hooks.after_read, c); !done) return std::unexpected(std::move(done.error()));
  if (static_cast<std::uint64_t>(stored->revision) != expected_revision) {
    return fail(OpenNapSettingsErrorKind::RevisionConflict);
  }

  if (Step done = store_changed_feature_toggles(c, stored->settings, settings, updater); !done) {
    return std::unexpected(std::move(done.error()));
  }
  const bool body_changed = stored->settings.announcement_body != settings.announcement_body;
  if (Step done = ensure_console_username_free(c, settings.console_username); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (Step done = find_reserved_name_collision(c, settings.role_display_names); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (Step done = run(hooks.after_name_checks, c, settings); !done) {
    return std::unexpected(std::move(done.error()));
  }
  const std::uint64_t stored_announcement = stored->settings.announcement_revision;
  if (body_changed && stored_announcement == kMaxRevision) {
    return fail(OpenNapSettingsErrorKind::RevisionOverflow);
  }
  settings.announcement_revision = stored_announcement + (body_changed ? 1 : 0);

  auto encoded = encode_open_nap_settings_sections(settings);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  const std::uint64_t new_revision = expected_revision + 1;
  for (const auto& [section, json] : {std::pair{kListenersSection, std::string_view(encoded->listeners)},
                                      std::pair{kRuntimeSection, std::string_view(encoded->runtime)}}) {
    if (Step done = check_one_row(update_app_settings_section(c, section, expected_revision,
                                                              new_revision, json, updater));
        !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  if (Step done = run(hooks.after_updates, c); !done) return std::unexpected(std::move(done.error()));
  if (body_changed) {
    if (auto cleared = db::execute_statement(c, kClearAnnouncementDeliveries); !cleared) {
      return database_error(std::move(cleared.error()));
    }
  }
  if (Step done = run(hooks.before_commit, c); !done) return std::unexpected(std::move(done.error()));
  if (auto committed = transaction.commit(); !committed) {
    return database_error(std::move(committed.error()));
  }
  return LoadedOpenNapSettings{std::move(settings), static_cast<std::int64_t>(new_revision),
                               stored->server_id};
}

// The writes every save shares, in one transaction on the writer; the stored record is decoded
// through `cache` when there is one.
[[nodiscard]] Saved write_settings(const db::MainDatabase& database, std::uint64_t expected_revision,
                                   OpenNapSettings settings, std::string_view updater, const SaveHooks& hooks,
                                   DecodedRecordCache* cache = nullptr) {
  return with_stored_sections(
      database, db::Access::Write, true,
      [&](db::Connection& c, db::StoreTransaction& transaction,
          const StoredSections& sections) {
        return write_stored(c, transaction, sections, expected_revision, std::move(settings),
                            updater, hooks, cache);
      });
}

// Steps 1 to 3 of the applying saves; the runtime configuration of the new revision.
[[nodiscard]] std::expected<ClientProtocolSettings, OpenNapSettingsError> check_applying_save(
    std::uint64_t expected_revision, const OpenNapSettings& settings, std::string_view updater) {
  if (expected_revision == kMaxRevision) return fail(OpenNapSettingsErrorKind::RevisionOverflow);
  auto configuration = build_runtime_settings(settings, expected_revision + 1);
  if (!configuration) return configuration;
  if (has_control_character(settings.server_fqdn)) return std::unexpected(invalid_settings());
  if (has_control_character(updater)) return fail(OpenNapSettingsErrorKind::InvalidUpdater);
  return configuration;
}

[[nodiscard]] Saved save_and_apply(const OpenNapSettingsControl& control, std::uint64_t expected_revision,
                                   OpenNapSettings settings, std::string_view updater, const SaveHooks& hooks) {
  auto configuration = check_applying_save(expected_revision, settings, updater);
  if (!configuration) return std::unexpected(std::move(configuration.error()));
  auto saved = write_settings(control.database(), expected_revision, std::move(settings), updater,
                              hooks, &control.decoded_records());
  if (!saved) return saved;
  if (auto applied = apply_open_nap_settings(control, saved->settings, std::move(*configuration));
      !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  return saved;
}

bool policy_values_in_limits(const ChannelPolicyValues& policy) {
  return policy.max_channels_per_user <= kMaxChannelsPerUser &&
         policy.max_channels_total <= kMaxChannelsTotal && policy.max_channel_public_bytes != 0 &&
         policy.anonymous_user_cap >= kMinAnonymousUserCap;
}

}  // namespace

std::expected<LoadedOpenNapSettings, OpenNapSettingsError> save_and_apply_server_settings(
    const OpenNapSettingsControl& control, std::uint64_t expected_revision, OpenNapSettings settings,
    std::string_view updater) {
  return save_and_apply(control, expected_revision, std::move(settings), updater, {});
}

std::expected<LoadedOpenNapSettings, OpenNapSettingsError> save_and_apply_with_operator_notice(
    const OpenNapSettingsControl& control, std::uint64_t expected_revision, OpenNapSettings settings,
    std::string_view updater, bool wallop_server_bans) {
  SaveHooks hooks;
  hooks.before_commit = [wallop_server_bans, updater](db::Connection& c) {
    return save_operator_notice_setting(c, wallop_server_bans, updater);
  };
  return save_and_apply(control, expected_revision, std::move(settings), updater, hooks);
}

std::expected<LoadedOpenNapSettings, OpenNapSettingsError> save_and_apply_with_inside_write(
    const OpenNapSettingsControl& control, std::uint64_t expected_revision, OpenNapSettings settings,
    std::string_view updater, InsideSaveWrite inside) {
  SaveHooks hooks;
  hooks.before_commit = std::move(inside);
  return save_and_apply(control, expected_revision, std::move(settings), updater, hooks);
}

std::expected<LoadedOpenNapSettings, OpenNapSettingsError> save_open_nap_settings(
    const db::MainDatabase& database, std::uint64_t expected_revision,
    OpenNapSettings settings, std::string_view updater) {
  if (has_control_character(updater)) return fail(OpenNapSettingsErrorKind::InvalidUpdater);
  if (expected_revision == kMaxRevision) return fail(OpenNapSettingsErrorKind::RevisionOverflow);
  return write_settings(database, expected_revision, std::move(settings), updater, {});
}

std::expected<SavedSettingsAndPolicy, OpenNapSettingsError> save_open_nap_settings_and_channel_policy(
    const db::MainDatabase& database, std::uint64_t expected_revision,
    OpenNapSettings settings, std::string_view updater, std::uint64_t expected_policy_revision,
    const ChannelPolicyValues& policy) {
  if (has_control_character(updater)) return fail(OpenNapSettingsErrorKind::InvalidUpdater);
  if (expected_revision == kMaxRevision || expected_policy_revision == kMaxRevision) {
    return fail(OpenNapSettingsErrorKind::RevisionOverflow);
  }
  if (!policy_values_in_limits(policy)) return std::unexpected(invalid_settings());
  const std::uint64_t new_policy_revision = expected_policy_revision + 1;
  if (new_policy_revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(OpenNapSettingsErrorKind::RevisionOverflow);
  }

  SaveHooks hooks;
  hooks.after_read = [expected_policy_revision](db::Connection& c) -> Step {
    auto stored = read_channel_policy_revision(c);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored < 0 || static_cast<std::uint64_t>(*stored) != expected_policy_revision) {
      return fail(OpenNapSettingsErrorKind::RevisionConflict);
    }
    return {};
  };
  hooks.after_name_checks = [](db::Connection& c, const OpenNapSettings& updated) {
    return ensure_force_enter_channels_registered(c, updated.force_enter.rules);
  };
  hooks.after_updates = [&](db::Connection& c) -> Step {
    auto changed = db::execute_statement(
        c, kUpdateChannelPolicy,
        {static_cast<std::int64_t>(new_policy_revision), std::int64_t{policy.allow_dynamic_create},
         std::int64_t{policy.max_channels_per_user}, std::int64_t{policy.max_channels_total},
         std::int64_t{policy.max_channel_public_bytes}, std::int64_t{policy.anonymous_leech_identity},
         std::int64_t{policy.anonymous_user_cap}, static_cast<std::int64_t>(expected_policy_revision)});
    if (!changed) return database_error(std::move(changed.error()));
    if (*changed != 1) return fail(OpenNapSettingsErrorKind::RevisionConflict);
    return {};
  };
  auto saved = write_settings(database, expected_revision, std::move(settings), updater, hooks);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return SavedSettingsAndPolicy{
      std::move(*saved),
      channel::ChannelRuntimePolicy{new_policy_revision, policy.allow_dynamic_create,
                                    policy.max_channels_per_user, policy.max_channels_total,
                                    policy.max_channel_public_bytes, policy.anonymous_leech_identity,
                                    policy.anonymous_user_cap}};
}

std::expected<SavedSettingsAndPolicy, OpenNapSettingsError> save_and_apply_channel_settings(
    const OpenNapSettingsControl& control, std::uint64_t expected_revision, OpenNapSettings settings,
    std::string_view updater, std::uint64_t expected_policy_revision, const ChannelPolicyValues& policy,
    const channel::ChannelRuntimePolicyControl& live_policy) {
  auto configuration = check_applying_save(expected_revision, settings, updater);
  if (!configuration) return std::unexpected(std::move(configuration.error()));
  auto saved = save_open_nap_settings_and_channel_policy(control.database(), expected_revision, std::move(settings),
                                                         updater, expected_policy_revision, policy);
  if (!saved) return saved;
  if (auto applied = apply_open_nap_settings(control, saved->settings.settings, std::move(*configuration));
      !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  if (!channel::apply_channel_runtime_policy(live_policy, saved->policy)) return std::unexpected(invalid_settings());
  return saved;
}

}  // namespace korvane::open_nap_settings
