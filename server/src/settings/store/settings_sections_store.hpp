#pragma once
// The settings store: the three revisioned sections of the settings record in app_settings
// ('open_nap_listeners' and 'open_nap_runtime' under one shared revision, 'server_identity'
// written once), their loads, the first-start bootstrap and the statements the saves share.
// The statements run on the caller's connection inside the caller's transaction; the three
// loads each take one connection from the database handle. All of it blocks: callers run it on
// the blocking pool.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <string_view>
#include <vector>

#include "settings/control/open_nap_settings_control.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "settings/record/settings_decoding.hpp"
#include "storage/db/store_transaction.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"

namespace korvane::open_nap_settings {

inline constexpr std::string_view kBootstrapUpdater = "system-bootstrap";

// The section's text and revision; none without a row. A revision below 1 is
// InvalidStoredSettings, a database error Persistence.
[[nodiscard]] std::expected<std::optional<StoredSection>, OpenNapSettingsError>
read_settings_section(db::Connection& connection, std::string_view section);

// The number of rows changed by moving the section from the expected to the new revision (a
// count other than 1 is a revision conflict to every caller). RevisionOverflow, with nothing
// run, when either revision does not fit a signed 64-bit integer.
[[nodiscard]] std::expected<std::int64_t, OpenNapSettingsError> update_app_settings_section(
    db::Connection& connection, std::string_view section, std::uint64_t expected_revision,
    std::uint64_t new_revision, std::string_view json, std::string_view updater);

// Inserts the listeners, runtime and identity sections at revision 1 by "system-bootstrap".
[[nodiscard]] std::expected<void, OpenNapSettingsError> insert_bootstrap_sections(
    db::Connection& connection, const ServerId& server_id, const OpenNapSettings& settings);

// The channel runtime policy's revision; a missing row is Persistence.
[[nodiscard]] std::expected<std::int64_t, OpenNapSettingsError> read_channel_policy_revision(
    db::Connection& connection);

// InvalidSettings when the name's name key belongs to a present registered user.
[[nodiscard]] std::expected<void, OpenNapSettingsError> ensure_console_username_free(
    db::Connection& connection, std::string_view console_username);

// InvalidSettings at the first rule whose channel is not registered.
[[nodiscard]] std::expected<void, OpenNapSettingsError> ensure_force_enter_channels_registered(
    db::Connection& connection, const std::vector<ForceEnterRule>& rules);

// The three sections as stored, in the order listeners, runtime, identity.
using StoredSections = std::array<std::optional<StoredSection>, 3>;

// Reads the three sections in order; with `stop_at_absent` the first absent one ends the reads.
[[nodiscard]] std::expected<StoredSections, OpenNapSettingsError> read_stored_sections(
    db::Connection& connection, bool stop_at_absent);

// Decodes the three sections and reads the toggle sections into the record.
[[nodiscard]] std::expected<LoadedOpenNapSettings, OpenNapSettingsError> decode_stored_sections(
    db::Connection& connection, const StoredSections& sections);

// The same record, taken from `cache` when it was decoded from the same texts and switches;
// otherwise decoded, and then held by the cache. Every section must be present.
[[nodiscard]] std::expected<std::shared_ptr<const LoadedOpenNapSettings>, OpenNapSettingsError>
decode_stored_sections(db::Connection& connection, const StoredSections& sections, DecodedRecordCache& cache);

// Borrows the operation's one connection from the database handle (the writer, or a reader for
// a read), begins the transaction (kBeginImmediate on the writer, kBeginDeferred on a reader),
// reads the three sections and hands all of it to `body`, whose result is the operation's.
// Leaving without a commit rolls back.
template <class Body>
auto with_stored_sections(const db::MainDatabase& database, db::Access access,
                          bool stop_at_absent, Body&& body)
    -> std::invoke_result_t<Body&, db::Connection&, db::StoreTransaction&,
                            const StoredSections&> {
  auto connection = database.borrow(access);
  if (!connection) {
    return std::unexpected(OpenNapSettingsError::persistence(std::move(connection.error())));
  }
  auto transaction = db::StoreTransaction::begin(
      *connection, access == db::Access::Write ? db::kBeginImmediate : db::kBeginDeferred);
  if (!transaction) {
    return std::unexpected(OpenNapSettingsError::persistence(std::move(transaction.error())));
  }
  auto sections = read_stored_sections(*connection, stop_at_absent);
  if (!sections) return std::unexpected(std::move(sections.error()));
  return body(connection->connection(), *transaction, *sections);
}

// The read every settings handler makes, in one BEGIN IMMEDIATE transaction: the sections
// (SettingsNotInitialized for the first absent one), decoded, with the toggles; then the
// role-label upkeep of the runtime section; COMMIT. With a `cache` the decoded record comes from
// it when the stored texts are those it was decoded from.
[[nodiscard]] std::expected<LoadedOpenNapSettings, OpenNapSettingsError> load_open_nap_settings(
    const db::MainDatabase& database, DecodedRecordCache* cache = nullptr);

// The same, except that a store without any of the three sections is bootstrapped: the default
// record for the server name, a fresh version-4 server id, the three sections at revision 1
// (the toggles keep the record's values). Some but not all sections is InvalidStoredSettings.
[[nodiscard]] std::expected<LoadedOpenNapSettings, OpenNapSettingsError>
load_or_bootstrap_open_nap_settings(const db::MainDatabase& database,
                                    std::string_view server_name);

// The record for a reply, read without writing: in a deferred transaction on a reader, the three
// sections (SettingsNotInitialized for the first absent one) and the toggle sections; the record
// `cache` holds when it was decoded from the same texts and switches, otherwise the record
// decoded from them, which the cache then holds. No role-label upkeep runs, so the role labels
// are as stored: a reply that shows them loads with load_open_nap_settings.
[[nodiscard]] std::expected<std::shared_ptr<const LoadedOpenNapSettings>, OpenNapSettingsError>
read_open_nap_settings_for_reply(const db::MainDatabase& database, DecodedRecordCache& cache);

// Writes nothing: none when no section is stored, InvalidStoredSettings when only some are;
// otherwise decoded with the toggles, in a deferred transaction that is rolled back.
[[nodiscard]] std::expected<std::optional<LoadedOpenNapSettings>, OpenNapSettingsError>
read_open_nap_settings(const db::MainDatabase& database);

}  // namespace korvane::open_nap_settings
