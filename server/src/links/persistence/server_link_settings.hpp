#pragma once
// ServerLinkSettings: the options of server linking as a whole, kept in the singleton row
// server_link_settings of main.sqlite, and the operations that read and change it. Blocking;
// callers (start-up, the link runtime load, the admin API, legacy server variables, the FaceNap
// import) run them on the blocking pool.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "admin/operations/request_documents/linked_server_requests.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "links/persistence/linked_server_error.hpp"

namespace korvane::server_link_persistence {

struct ServerLinkSettings {
  std::vector<std::uint16_t> meta_ports{8875};
  std::optional<std::uint32_t> max_direct_links;  // none = no limit (stored 0)
  bool hub_mode = false;
  bool sync_bans = true;
  bool sync_registered = true;
  bool redirect_enabled = false;
  bool accept_remote_users = true;
  bool sync_blocks = false;

  friend bool operator==(const ServerLinkSettings&, const ServerLinkSettings&) = default;
};

// The sending side of the running services' watch on the settings: each stored value is
// published once it is committed.
class ServerLinkSettingsPublisher {
 public:
  virtual ~ServerLinkSettingsPublisher() = default;
  virtual void publish(const ServerLinkSettings& settings) = 0;
};

// The admin API's link-settings update (a given max_direct_links of 0 removes the limit) and
// redirect document, as its routes read them.
using UpdateLinkRuntimeSettingsRequest = admin::UpdateLinkRuntimeSettingsRequest;
using RedirectSettingsDocument = admin::RedirectSettingsDocument;

// The settings on an open connection (inside the caller's transaction, if any). A missing row
// or a wrong column type is Storage; a flag other than 0/1 or a limit outside 0..2^32-1 is
// InvalidStored. meta_ports never fails.
[[nodiscard]] std::expected<ServerLinkSettings, LinkedServerError> read_server_link_settings(
    db::Connection& connection);
// Updates all eight columns; a missing row is InvalidStored. Publishes nothing.
[[nodiscard]] std::expected<void, LinkedServerError> write_server_link_settings(
    db::Connection& connection, const ServerLinkSettings& settings);

// The stored settings.
[[nodiscard]] std::expected<ServerLinkSettings, LinkedServerError> load_server_link_settings(
    const db::MainDatabase& database);
// Stores the settings and then publishes them when a publisher is given.
[[nodiscard]] std::expected<void, LinkedServerError> store_server_link_settings(
    const db::MainDatabase& database, ServerLinkSettings settings,
    ServerLinkSettingsPublisher* publisher);

// The read-modify-writes below load, change and store in one BEGIN IMMEDIATE transaction, so
// two concurrent changes cannot lose one another, and publish only after COMMIT.

[[nodiscard]] std::expected<ServerLinkSettings, LinkedServerError> apply_link_settings_update(
    const db::MainDatabase& database, const UpdateLinkRuntimeSettingsRequest& request,
    ServerLinkSettingsPublisher* publisher);

// A revision conflict carries the current settings; nothing was written.
struct RedirectRevisionConflict {
  ServerLinkSettings current;
};
using RedirectUpdateResult = std::variant<ServerLinkSettings, RedirectRevisionConflict>;

[[nodiscard]] std::expected<RedirectUpdateResult, LinkedServerError> apply_redirect_settings_update(
    const db::MainDatabase& database, std::uint64_t expected_revision,
    const RedirectSettingsDocument& document, ServerLinkSettingsPublisher* publisher);

enum class LegacyVariableOutcome : std::uint8_t { Applied, NotApplicable, Failed };

// "hub_syncban", "hub_syncreg" or "hub_syncblock"; any other name is NotApplicable.
LegacyVariableOutcome apply_hub_sync_variable(const db::MainDatabase& database,
                                              std::string_view name, bool value,
                                              ServerLinkSettingsPublisher* publisher);

// "max_servers_enabled" supplies Off or On, "max_servers" a number (none when it did not parse).
struct MaxServersOff {};
struct MaxServersOn {};
using MaxServersValue = std::variant<MaxServersOff, MaxServersOn, std::optional<std::uint32_t>>;

LegacyVariableOutcome apply_max_servers_variable(const db::MainDatabase& database,
                                                 const MaxServersValue& value,
                                                 ServerLinkSettingsPublisher* publisher);

}  // namespace korvane::server_link_persistence
