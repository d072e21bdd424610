#include "settings/store/settings_sections_store.hpp"

#include <algorithm>
#include <limits>

#include "hex_text.hpp"
#include "name_key.hpp"
#include "settings/record/role_labels.hpp"
#include "settings/record/settings_construction.hpp"
#include "settings/record/settings_encoding.hpp"
#include "settings/documents/section_documents.hpp"
#include "settings/store/feature_toggle_sections.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/store_transaction.hpp"
#include "storage/db/settings_sections.hpp"
#include "storage/db/statement.hpp"

namespace korvane::open_nap_settings {
namespace {

constexpr std::string_view kUpdateSection =
    "UPDATE app_settings SET revision = ?1, json_value = ?2, updated_at = "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), updated_by = ?3 WHERE section = ?4 AND revision = ?5";
constexpr std::string_view kInsertSection =
    "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES "
    "(?1, ?2, ?3, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?4)";
constexpr std::string_view kSelectPolicyRevision =
    "SELECT revision FROM channel_runtime_policy WHERE singleton = 1";
constexpr std::string_view kChannelRegistered =
    "SELECT EXISTS(SELECT 1 FROM registered_channels WHERE name = ?1)";

constexpr std::uint64_t kSectionsMaxRevision = std::numeric_limits<std::int64_t>::max();

std::unexpected<OpenNapSettingsError> sections_database_error(db::StoreError error) {
  return std::unexpected(OpenNapSettingsError::persistence(std::move(error)));
}

std::unexpected<OpenNapSettingsError> sections_fail(OpenNapSettingsErrorKind kind) {
  return std::unexpected(OpenNapSettingsError(kind));
}

std::size_t count_present(const StoredSections& sections) {
  return static_cast<std::size_t>(
      std::count_if(sections.begin(), sections.end(), [](const auto& s) { return s.has_value(); }));
}

// The role-label upkeep every full load ends with: the obsolete announcement sender key goes,
// labels that a present registered user holds give way to the built-in names (with a line),
// and the labels and their reserved keys are written into the runtime section.
[[nodiscard]] std::expected<void, OpenNapSettingsError> keep_role_labels(db::Connection& connection,
                                                                         LoadedOpenNapSettings& loaded) {
  if (auto removed = remove_announcement_sender_key(connection); !removed) return removed;
  if (auto reset = reset_colliding_role_labels(connection, loaded); !reset) return reset;
  return store_role_labels(connection, loaded.settings);
}

// What the two writing loads share once the record is in hand: upkeep, then COMMIT.
[[nodiscard]] std::expected<LoadedOpenNapSettings, OpenNapSettingsError> finish_load(
    db::Connection& connection, db::StoreTransaction& transaction,
    LoadedOpenNapSettings loaded) {
  if (auto kept = keep_role_labels(connection, loaded); !kept) {
    return std::unexpected(std::move(kept.error()));
  }
  if (auto committed = transaction.commit(); !committed) {
    return sections_database_error(std::move(committed.error()));
  }
  return loaded;
}

[[nodiscard]] std::expected<LoadedOpenNapSettings, OpenNapSettingsError> bootstrap(
    db::Connection& connection, std::string_view server_name) {
  auto settings = default_open_nap_settings(std::string(server_name));
  if (!settings) return std::unexpected(std::move(settings.error()));
  const auto id = db::random_uuid_v4();
  if (!id) return sections_database_error(id.error());
  if (auto inserted = insert_bootstrap_sections(connection, *id, *settings); !inserted) {
    return std::unexpected(std::move(inserted.error()));
  }
  return LoadedOpenNapSettings{std::move(*settings), 1, *id};
}

}  // namespace

std::expected<std::optional<StoredSection>, OpenNapSettingsError> read_settings_section(
    db::Connection& connection, std::string_view section) {
  auto row = db::absent_when_no_row(
      db::read_settings_section_with_revision(connection, section));
  if (!row) return sections_database_error(std::move(row.error()));
  if (!*row) return std::optional<StoredSection>();
  if ((*row)->revision < 1) return sections_fail(OpenNapSettingsErrorKind::InvalidStoredSettings);
  return StoredSection{std::move((*row)->json), (*row)->revision};
}

std::expected<std::int64_t, OpenNapSettingsError> update_app_settings_section(
    db::Connection& connection, std::string_view section, std::uint64_t expected_revision,
    std::uint64_t new_revision, std::string_view json, std::string_view updater) {
  if (expected_revision > kSectionsMaxRevision || new_revision > kSectionsMaxRevision) {
    return sections_fail(OpenNapSettingsErrorKind::RevisionOverflow);
  }
  auto changed = db::execute_statement(
      connection, kUpdateSection,
      {static_cast<std::int64_t>(new_revision), json, updater, section,
       static_cast<std::int64_t>(expected_revision)});
  if (!changed) return sections_database_error(std::move(changed.error()));
  return *changed;
}

std::expected<void, OpenNapSettingsError> insert_bootstrap_sections(
    db::Connection& connection, const ServerId& server_id, const OpenNapSettings& settings) {
  auto encoded = encode_open_nap_settings_sections(settings);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  auto identity = serialize_identity_document({encoding::format_hyphenated_uuid(server_id)});
  if (!identity) return std::unexpected(invalid_settings());
  const std::array<std::pair<std::string_view, std::string_view>, 3> rows = {{
      {kListenersSection, encoded->listeners},
      {kRuntimeSection, encoded->runtime},
      {kIdentitySection, *identity},
  }};
  for (const auto& [section, json] : rows) {
    auto inserted = db::execute_statement(connection, kInsertSection,
                                                   {section, 1, json, kBootstrapUpdater});
    if (!inserted) return sections_database_error(std::move(inserted.error()));
  }
  return {};
}

std::expected<std::int64_t, OpenNapSettingsError> read_channel_policy_revision(
    db::Connection& connection) {
  auto revision = db::query_single_row(connection, kSelectPolicyRevision, {},
                                                db::read_integer_column);
  if (!revision) return sections_database_error(std::move(revision.error()));
  return *revision;
}

std::expected<void, OpenNapSettingsError> ensure_console_username_free(
    db::Connection& connection, std::string_view console_username) {
  auto taken = name_key_taken(connection, encoding::lowercase_chars(console_username));
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (*taken) return std::unexpected(invalid_settings());
  return {};
}

std::expected<void, OpenNapSettingsError> ensure_force_enter_channels_registered(
    db::Connection& connection, const std::vector<ForceEnterRule>& rules) {
  for (const ForceEnterRule& rule : rules) {
    auto registered = db::query_single_row(connection, kChannelRegistered,
                                                    {rule.channel_name},
                                                    db::read_boolean_column);
    if (!registered) return sections_database_error(std::move(registered.error()));
    if (!*registered) return std::unexpected(invalid_settings());
  }
  return {};
}

std::expected<StoredSections, OpenNapSettingsError> read_stored_sections(
    db::Connection& connection, bool stop_at_absent) {
  StoredSections sections;
  const std::array<std::string_view, 3> names = {kListenersSection, kRuntimeSection,
                                                 kIdentitySection};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto section = read_settings_section(connection, names[i]);
    if (!section) return std::unexpected(std::move(section.error()));
    sections[i] = std::move(*section);
    if (stop_at_absent && !sections[i]) break;
  }
  return sections;
}

std::expected<LoadedOpenNapSettings, OpenNapSettingsError> decode_stored_sections(
    db::Connection& connection, const StoredSections& sections) {
  auto decoded = decode_open_nap_settings_sections(*sections[0], *sections[1], *sections[2]);
  if (!decoded) return decoded;
  return apply_toggle_sections(connection, std::move(*decoded));
}

std::expected<std::shared_ptr<const LoadedOpenNapSettings>, OpenNapSettingsError> decode_stored_sections(
    db::Connection& connection, const StoredSections& sections, DecodedRecordCache& cache) {
  auto toggles = read_feature_toggles(connection);
  if (!toggles) return std::unexpected(std::move(toggles.error()));
  DecodedRecordSource source{{*sections[0], *sections[1], *sections[2]}, *toggles};
  if (auto held = cache.find(source)) return held;
  auto decoded = decode_open_nap_settings_sections(*sections[0], *sections[1], *sections[2]);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  apply_feature_toggles(decoded->settings, *toggles);
  auto loaded = std::make_shared<const LoadedOpenNapSettings>(std::move(*decoded));
  cache.keep(std::move(source), loaded);
  return loaded;
}

std::expected<LoadedOpenNapSettings, OpenNapSettingsError> load_open_nap_settings(
    const db::MainDatabase& database, DecodedRecordCache* cache) {
  return with_stored_sections(
      database, db::Access::Write, true,
      [cache](db::Connection& connection, db::StoreTransaction& transaction,
              const StoredSections& sections) -> std::expected<LoadedOpenNapSettings, OpenNapSettingsError> {
        if (count_present(sections) != sections.size()) {
          return sections_fail(OpenNapSettingsErrorKind::SettingsNotInitialized);
        }
        if (cache) {
          auto held = decode_stored_sections(connection, sections, *cache);
          if (!held) return std::unexpected(std::move(held.error()));
          return finish_load(connection, transaction, **held);
        }
        auto loaded = decode_stored_sections(connection, sections);
        if (!loaded) return loaded;
        return finish_load(connection, transaction, std::move(*loaded));
      });
}

std::expected<LoadedOpenNapSettings, OpenNapSettingsError> load_or_bootstrap_open_nap_settings(
    const db::MainDatabase& database, std::string_view server_name) {
  return with_stored_sections(
      database, db::Access::Write, false,
      [server_name](db::Connection& connection, db::StoreTransaction& transaction,
                    const StoredSections& sections)
          -> std::expected<LoadedOpenNapSettings, OpenNapSettingsError> {
        const std::size_t present = count_present(sections);
        if (present != 0 && present != sections.size()) {
          return sections_fail(OpenNapSettingsErrorKind::InvalidStoredSettings);
        }
        auto loaded = present == 0 ? bootstrap(connection, server_name)
                                   : decode_stored_sections(connection, sections);
        if (!loaded) return loaded;
        return finish_load(connection, transaction, std::move(*loaded));
      });
}

std::expected<std::shared_ptr<const LoadedOpenNapSettings>, OpenNapSettingsError> read_open_nap_settings_for_reply(
    const db::MainDatabase& database, DecodedRecordCache& cache) {
  // Never committed: the read-only transaction is rolled back when the body returns.
  return with_stored_sections(
      database, db::Access::Read, true,
      [&cache](db::Connection& connection, db::StoreTransaction&, const StoredSections& sections)
          -> std::expected<std::shared_ptr<const LoadedOpenNapSettings>, OpenNapSettingsError> {
        if (count_present(sections) != sections.size()) {
          return sections_fail(OpenNapSettingsErrorKind::SettingsNotInitialized);
        }
        return decode_stored_sections(connection, sections, cache);
      });
}

std::expected<std::optional<LoadedOpenNapSettings>, OpenNapSettingsError> read_open_nap_settings(
    const db::MainDatabase& database) {
  // Never committed: the read-only transaction is rolled back when the body returns.
  return with_stored_sections(
      database, db::Access::Read, false,
      [](db::Connection& connection, db::StoreTransaction&,
         const StoredSections& sections)
          -> std::expected<std::optional<LoadedOpenNapSettings>, OpenNapSettingsError> {
        const std::size_t present = count_present(sections);
        if (present == 0) return std::nullopt;
        if (present != sections.size()) return sections_fail(OpenNapSettingsErrorKind::InvalidStoredSettings);
        auto loaded = decode_stored_sections(connection, sections);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        return std::move(*loaded);
      });
}

}  // namespace korvane::open_nap_settings
