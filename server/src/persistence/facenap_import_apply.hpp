#pragma once
// Writing a confirmed FaceNap import selection into main.sqlite: the selected accounts, the
// preview's bans and the audit event, each section checked against what the plan expected to
// overwrite. Runs inside the caller's BEGIN IMMEDIATE transaction (the caller holds the auth
// revision clock, commits or rolls back); blocking work for the import job.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/application_secret.hpp"
#include "persistence/link_sync_replace.hpp"
#include "persistence/sqlite_connection.hpp"
#include "persistence/store_error.hpp"

namespace korvane::persistence {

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
  std::string credential;
  std::string hash;
};

struct ImportPlan {
  std::optional<std::vector<std::size_t>> selected_users;  // positions in the preview's users
  std::set<std::string> activity;                          // row ids whose activity is kept
  std::vector<std::string> expected_overwritten_accounts;  // stored names, in name-key order
  bool apply_bans = false;
  std::vector<std::string> expected_replaced_bans;  // "user!address", in byte order
};

enum class ImportApplyErrorKind : std::uint8_t { Store, PreviewStale };

// The apply's failure: a store error, or the review no longer matching the database.
struct ImportApplyError {
  ImportApplyErrorKind kind = ImportApplyErrorKind::Store;
  std::optional<StoreError> store;

  static ImportApplyError of_store(StoreError error) {
    return {ImportApplyErrorKind::Store, std::move(error)};
  }
  static ImportApplyError preview_stale() { return {ImportApplyErrorKind::PreviewStale, {}}; }
};

inline constexpr std::string_view kPreviewStaleTextKey = "settings.import.error.preview-stale";

// The account section, then the ban section; each ends with its stale check.
std::expected<void, ImportApplyError> apply_facenap_accounts_and_bans(
    Connection& connection, const ApplicationKey& key, const ImportPreview& preview,
    const ImportPlan& plan, const std::map<std::string, ImportCredential>& credentials);

// The closing audit event of an applied import.
std::expected<void, StoreError> record_facenap_import_audit(Connection& connection,
                                                            std::string_view actor,
                                                            std::string_view details_json);

// Host trimmed and ASCII lower-cased, ":" and the port: how planned and applied link endpoints
// compare.
std::string link_endpoint_key(std::string_view host, std::uint16_t port);

}  // namespace korvane::persistence
