#include "links/persistence/server_link_settings.hpp"

#include <limits>
#include <string>

#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "links/persistence/link_text_rules.hpp"
#include "links/persistence/linked_server_rows.hpp"
#include "links/persistence/redirect_revision.hpp"

namespace korvane::server_link_persistence {
namespace {

using db::Connection;
using db::MainDatabase;
using db::Row;
using db::SqliteError;
using db::StoreError;

constexpr std::string_view kSelectSettings =
    "SELECT hub_mode, sync_bans, sync_registered, redirect_enabled, accept_remote_users, "
    "sync_blocks, max_direct_links, meta_ports FROM server_link_settings WHERE id = 1";
constexpr std::string_view kUpdateSettings =
    "UPDATE server_link_settings SET hub_mode = ?1, sync_bans = ?2, sync_registered = ?3, "
    "redirect_enabled = ?4, accept_remote_users = ?5, sync_blocks = ?6, max_direct_links = ?7, "
    "meta_ports = ?8 WHERE id = 1";

constexpr std::string_view kHubSyncBans = "hub_syncban";
constexpr std::string_view kHubSyncRegistered = "hub_syncreg";
constexpr std::string_view kHubSyncBlocks = "hub_syncblock";

struct StoredSettings {
  std::int64_t integers[7] = {};
  std::string meta_ports;
};

[[nodiscard]] std::expected<StoredSettings, SqliteError> read_stored(const Row& row) {
  StoredSettings stored;
  for (int column = 0; column < 7; ++column) {
    auto value = row.integer(column);
    if (!value) return std::unexpected(std::move(value.error()));
    stored.integers[column] = *value;
  }
  auto ports = row.text(7);
  if (!ports) return std::unexpected(std::move(ports.error()));
  stored.meta_ports = std::move(*ports);
  return stored;
}

std::int64_t settings_flag(bool value) { return value ? 1 : 0; }

[[nodiscard]] std::expected<db::ConnectionLease, LinkedServerError> connect(const MainDatabase& database,
                                                             db::Access access) {
  auto connection = database.borrow(access);
  if (!connection) return std::unexpected(LinkedServerError(std::move(connection.error())));
  return std::move(*connection);
}

// Loads, lets `change` decide (nullopt: write nothing), stores and commits in one BEGIN
// IMMEDIATE transaction, then publishes. The result is change's own value.
template <class Result, class Change>
[[nodiscard]] std::expected<Result, LinkedServerError> read_modify_write(const MainDatabase& database,
                                                           ServerLinkSettingsPublisher* publisher,
                                                           Change&& change) {
  auto connection = connect(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(LinkedServerError(std::move(transaction.error())));
  auto current = read_server_link_settings(*connection);
  if (!current) return std::unexpected(std::move(current.error()));
  // change: (settings&) -> expected<optional<Result>>; an empty optional is "write nothing".
  std::expected<std::pair<bool, Result>, LinkedServerError> decided = change(*current);
  if (!decided) return std::unexpected(std::move(decided.error()));
  if (!decided->first) return std::move(decided->second);
  if (auto written = write_server_link_settings(*connection, *current); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(LinkedServerError(std::move(committed.error())));
  }
  if (publisher != nullptr) publisher->publish(*current);
  return std::move(decided->second);
}

}  // namespace

std::expected<ServerLinkSettings, LinkedServerError> read_server_link_settings(
    Connection& connection) {
  auto stored = db::query_single_row(connection, kSelectSettings, {}, read_stored);
  if (!stored) return std::unexpected(LinkedServerError(StoreError(std::move(stored.error()))));
  ServerLinkSettings settings;
  bool* flags[] = {&settings.hub_mode,         &settings.sync_bans,
                   &settings.sync_registered,  &settings.redirect_enabled,
                   &settings.accept_remote_users, &settings.sync_blocks};
  for (int i = 0; i < 6; ++i) {
    auto value = stored_link_flag(stored->integers[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    *flags[i] = *value;
  }
  const std::int64_t limit = stored->integers[6];
  if (limit < 0 || limit > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return std::unexpected(LinkedServerErrorKind::InvalidStored);
  }
  if (limit != 0) settings.max_direct_links = static_cast<std::uint32_t>(limit);
  settings.meta_ports = parse_meta_ports(stored->meta_ports);
  return settings;
}

std::expected<void, LinkedServerError> write_server_link_settings(
    Connection& connection, const ServerLinkSettings& settings) {
  const std::string ports = format_meta_ports(settings.meta_ports);
  auto changed = db::execute_statement(
      connection, kUpdateSettings,
      {settings_flag(settings.hub_mode), settings_flag(settings.sync_bans), settings_flag(settings.sync_registered),
       settings_flag(settings.redirect_enabled), settings_flag(settings.accept_remote_users),
       settings_flag(settings.sync_blocks), std::int64_t{settings.max_direct_links.value_or(0)}, ports});
  if (!changed) return std::unexpected(LinkedServerError(StoreError(std::move(changed.error()))));
  if (*changed != 1) return std::unexpected(LinkedServerErrorKind::InvalidStored);
  return {};
}

std::expected<ServerLinkSettings, LinkedServerError> load_server_link_settings(
    const MainDatabase& database) {
  auto connection = connect(database, db::Access::Read);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return read_server_link_settings(*connection);
}

std::expected<void, LinkedServerError> store_server_link_settings(
    const MainDatabase& database, ServerLinkSettings settings,
    ServerLinkSettingsPublisher* publisher) {
  auto connection = connect(database, db::Access::Write);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto written = write_server_link_settings(*connection, settings); !written) return written;
  if (publisher != nullptr) publisher->publish(settings);
  return {};
}

std::expected<ServerLinkSettings, LinkedServerError> apply_link_settings_update(
    const MainDatabase& database, const UpdateLinkRuntimeSettingsRequest& request,
    ServerLinkSettingsPublisher* publisher) {
  return read_modify_write<ServerLinkSettings>(
      database, publisher,
      [&](ServerLinkSettings& settings)
          -> std::expected<std::pair<bool, ServerLinkSettings>, LinkedServerError> {
        settings.hub_mode = request.hub_mode;
        settings.sync_bans = request.sync_bans;
        settings.sync_registered = request.sync_registered;
        settings.accept_remote_users = request.accept_remote_users;
        if (request.sync_blocks) settings.sync_blocks = *request.sync_blocks;
        if (request.max_direct_links) {
          settings.max_direct_links = *request.max_direct_links == 0
                                          ? std::nullopt
                                          : std::optional(*request.max_direct_links);
        }
        return std::pair{true, settings};
      });
}

std::expected<RedirectUpdateResult, LinkedServerError> apply_redirect_settings_update(
    const MainDatabase& database, std::uint64_t expected_revision,
    const RedirectSettingsDocument& document, ServerLinkSettingsPublisher* publisher) {
  return read_modify_write<RedirectUpdateResult>(
      database, publisher,
      [&](ServerLinkSettings& settings)
          -> std::expected<std::pair<bool, RedirectUpdateResult>, LinkedServerError> {
        if (compute_redirect_revision(settings.meta_ports, settings.redirect_enabled) !=
            expected_revision) {
          return std::pair{false, RedirectUpdateResult(RedirectRevisionConflict{settings})};
        }
        auto ports = normalize_redirect_ports(document.redirect_ports);
        if (!ports) return std::unexpected(std::move(ports.error()));
        settings.redirect_enabled = document.redirect_enabled;
        settings.meta_ports = std::move(*ports);
        return std::pair{true, RedirectUpdateResult(settings)};
      });
}

LegacyVariableOutcome apply_hub_sync_variable(const MainDatabase& database, std::string_view name,
                                              bool value,
                                              ServerLinkSettingsPublisher* publisher) {
  auto outcome = read_modify_write<LegacyVariableOutcome>(
      database, publisher,
      [&](ServerLinkSettings& settings)
          -> std::expected<std::pair<bool, LegacyVariableOutcome>, LinkedServerError> {
        if (name == kHubSyncBans) {
          settings.sync_bans = value;
        } else if (name == kHubSyncRegistered) {
          settings.sync_registered = value;
        } else if (name == kHubSyncBlocks) {
          settings.sync_blocks = value;
        } else {
          return std::pair{false, LegacyVariableOutcome::NotApplicable};
        }
        return std::pair{true, LegacyVariableOutcome::Applied};
      });
  return outcome.value_or(LegacyVariableOutcome::Failed);
}

LegacyVariableOutcome apply_max_servers_variable(const MainDatabase& database,
                                                 const MaxServersValue& value,
                                                 ServerLinkSettingsPublisher* publisher) {
  auto outcome = read_modify_write<LegacyVariableOutcome>(
      database, publisher,
      [&](ServerLinkSettings& settings)
          -> std::expected<std::pair<bool, LegacyVariableOutcome>, LinkedServerError> {
        if (std::holds_alternative<MaxServersOff>(value)) {
          settings.max_direct_links.reset();
        } else if (std::holds_alternative<MaxServersOn>(value)) {
          if (!settings.max_direct_links) settings.max_direct_links = 1;
        } else {
          const auto& number = std::get<std::optional<std::uint32_t>>(value);
          if (!number) return std::pair{false, LegacyVariableOutcome::NotApplicable};
          settings.max_direct_links = *number == 0 ? std::nullopt : number;
        }
        return std::pair{true, LegacyVariableOutcome::Applied};
      });
  return outcome.value_or(LegacyVariableOutcome::Failed);
}

}  // namespace korvane::server_link_persistence
