#pragma once
// Writing a confirmed FaceNap import selection into main.sqlite: the selected accounts, the
// preview's bans, the linked servers and the audit event, each section checked against what the
// plan expected to overwrite. Runs inside the caller's BEGIN IMMEDIATE transaction (the caller
// holds the auth revision clock, commits or rolls back); blocking work for the import job.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"
#include "secret.hpp"
#include "base/security/application_secret.hpp"
#include "links/persistence/link_sync_replace.hpp"
#include "links/persistence/link_text_rules.hpp"
#include "links/persistence/linked_server_error.hpp"

// The namespace is not named `import`: that word starts a module import at the head of a line.
namespace korvane::facenap_import {

using db::StoreError;
using server_link_persistence::LinkAuthMode;
using server_link_persistence::LinkBanRecord;
using server_link_persistence::LinkCompressionMode;
using server_link_persistence::LinkedServerError;

inline constexpr std::string_view kFacenapImportActor = "facenap-import";

struct ImportPreviewUser {
  std::string row_id;
  std::string name;
  std::uint8_t level = 0;
  std::optional<std::int64_t> balance;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::int64_t last_seen = 0;
  std::uint32_t last_ipv4 = 0;
  std::uint32_t state_bits = 0;
};

struct ImportPreview {
  std::optional<std::vector<ImportPreviewUser>> users;
  std::optional<std::vector<LinkBanRecord>> bans;
};

// The credential the planning step prepared for one preview row: the SlavaNap form and its
// Argon2id hash.
struct ImportCredential {
  protocol::SecretBytes credential;
  std::string hash;
};

// One linked server of the installation, as the planning step prepared it.
struct ImportLinkRecord {
  std::string host;
  std::uint16_t port = 0;
  protocol::SecretBytes password;
  protocol::SecretBytes remote_password;
  std::optional<std::string> lan_override_ip;
  std::string comment;
  std::int64_t reconnect_seconds = 0;
  bool enabled = false;
  LinkAuthMode auth_mode = LinkAuthMode::Resolve;
  LinkCompressionMode compression_mode = LinkCompressionMode::None;
  bool auto_reconnect = false;
  bool redirect_target = false;
  bool build_19 = false;  // network build "19", else "18"
};

struct ImportPlan {
  std::optional<std::vector<std::size_t>> selected_users;  // positions in the preview's users
  std::set<std::string> activity;                          // row ids whose activity is kept
  std::vector<std::string> expected_overwritten_accounts;  // stored names, in name-key order
  bool apply_bans = false;
  std::vector<std::string> expected_replaced_bans;  // "user!address", in byte order
  std::optional<std::vector<ImportLinkRecord>> links;
  std::vector<std::string> expected_replaced_links;  // link_endpoint_key texts, in byte order
};

enum class ImportApplyErrorKind : std::uint8_t { Store, TargetNotEmpty, LinkedServer, PreviewStale };

// The apply's failure: a store error, a target database that is not empty, a linked-server
// error, or the review no longer matching the database.
struct ImportApplyError {
  ImportApplyErrorKind kind = ImportApplyErrorKind::Store;
  std::optional<StoreError> store;          // Store and TargetNotEmpty
  std::optional<LinkedServerError> linked;  // LinkedServer

  static ImportApplyError of_store(StoreError error) {
    return {ImportApplyErrorKind::Store, std::move(error), {}};
  }
  static ImportApplyError target_not_empty(StoreError error) {
    return {ImportApplyErrorKind::TargetNotEmpty, std::move(error), {}};
  }
  static ImportApplyError of_linked_server(LinkedServerError error) {
    return {ImportApplyErrorKind::LinkedServer, {}, std::move(error)};
  }
  static ImportApplyError preview_stale() { return {ImportApplyErrorKind::PreviewStale, {}, {}}; }
};

// The console text key that tells the administrator to review the import again.
inline constexpr std::string_view kPreviewStaleTextKey = "settings.import.error.preview-stale";

// Accounts, bans, linked servers, then the audit event (actor, "admin.import.facenap",
// "facenap", "applied", the details as JSON text). Each section ends with its stale check; any
// failure ends the call at once and the caller rolls everything back.
[[nodiscard]] std::expected<void, ImportApplyError> apply_facenap_selection(
    db::Connection& connection, const security::ApplicationKey& key,
    const ImportPreview& preview, const ImportPlan& plan,
    const std::map<std::string, ImportCredential>& credentials, std::string_view details_json,
    std::string_view actor);

// Host trimmed and ASCII lower-cased, ":" and the port: how planned and applied link endpoints
// compare.
std::string link_endpoint_key(std::string_view host, std::uint16_t port);

}  // namespace korvane::facenap_import
