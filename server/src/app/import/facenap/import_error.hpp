#pragma once
// FaceNapImportError: the one error of a FaceNap import, from reading the installation folder
// to swapping the imported database in, with its one English line per value and the id the
// import's reports name it by. Errors of the stores and the backup that a variant carries come
// as their own text, so that this module stays below them. Pure; every step of the import
// returns it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/import/facenap/file_readers/bans_file.hpp"
#include "app/import/facenap/file_readers/config_file.hpp"
#include "app/import/facenap/file_readers/motd_file.hpp"
#include "app/import/facenap/file_readers/servers_file_error.hpp"
#include "app/import/facenap/file_readers/users_file.hpp"

namespace korvane::facenap {

enum class FaceNapImportErrorKind : std::uint8_t {
  Unreadable,
  Users,
  UnresolvableFolder,
  OverlappingFolders,
  PendingRestore,
  PendingRestoreBlocked,
  PendingRestoreLeftovers,
  RestoreRollbackPresent,
  RestoreStateUnknown,
  TargetNotEmpty,
  TargetHasLinkedServers,
  TargetSettingsSaved,
  Settings,
  UserIdBlacklist,
  Backup,
  Persistence,
  ConfigUnreadable,
  Config,
  Servers,
  Bans,
  Motd,
  Channels,
  PasswordDenyList,
  FilenameBlockList,
  Points,
  LinkSettings,
  LogSettings,
  TargetChanged,
  Staging,
  StagingNotRemoved,
  SwapRecovered,
  SwapUnrecoverable,
  SwapNotApplied,
};

// A configuration value the mapping refused: the key "[section] key", its line when known and
// the problem's text.
struct ConfigValueRefusal {
  std::string section;
  std::string key;
  std::optional<std::uint64_t> line;
  std::string problem;
  std::string reason;  // the problem's reason id: "out-of-range", "differs-from", ...
  // The other key of "differs-from", "conflicts-with" and "item-count-differs-from".
  std::optional<std::pair<std::string, std::string>> related;
  // The item of "item-not-0-or-1" and "unmatchable-redirect-entry", the piece of
  // "invalid-filename-rule".
  std::optional<std::uint64_t> item;
  std::optional<std::uint64_t> piece;
  friend bool operator==(const ConfigValueRefusal&, const ConfigValueRefusal&) = default;
};

using ImportFileFault = std::variant<std::monostate, FaceNapUsersError, FaceNapConfigError, ConfigValueRefusal,
                                     ServersFileError, FaceNapBanLineError, FaceNapMotdError>;

struct FaceNapImportError {
  FaceNapImportErrorKind kind = FaceNapImportErrorKind::Persistence;
  // Unreadable: "users", "config", "servers", "bans" or "motd"; UnresolvableFolder: "source" or
  // "data-root"; TargetChanged: the step whose stored value changed.
  std::string subject;
  // The carried error's own text: the I/O error, the store, settings or backup error.
  std::string cause;
  std::vector<std::filesystem::path> paths;  // PendingRestore*, RestoreRollbackPresent, StagingNotRemoved
  std::int64_t user_rows = 0;                // TargetNotEmpty
  std::uint64_t linked_servers = 0;          // TargetHasLinkedServers
  ImportFileFault file_fault;                // Users, ConfigUnreadable, Config, Servers, Bans, Motd
  std::shared_ptr<const FaceNapImportError> stopped_by;  // StagingNotRemoved: what ended the import
  std::string backup;                        // Swap*: the pre-import backup's file name
  std::optional<std::filesystem::path> previous_database;  // SwapUnrecoverable
  std::optional<std::filesystem::path> import_copy;        // SwapUnrecoverable

  static FaceNapImportError of(FaceNapImportErrorKind kind, std::string cause = {});
  static FaceNapImportError unreadable(std::string file, std::string cause);
  static FaceNapImportError unresolvable_folder(std::string which, std::string cause);
  static FaceNapImportError with_paths(FaceNapImportErrorKind kind, std::vector<std::filesystem::path> paths);
  static FaceNapImportError target_not_empty(std::int64_t rows);
  static FaceNapImportError target_has_linked_servers(std::uint64_t count);
  static FaceNapImportError users(FaceNapUsersError error);
  static FaceNapImportError config_unreadable(FaceNapConfigError error);
  static FaceNapImportError config(ConfigValueRefusal refusal);
  static FaceNapImportError servers(ServersFileError error);
  static FaceNapImportError bans(FaceNapBanLineError error);
  static FaceNapImportError motd(FaceNapMotdError error);
  static FaceNapImportError target_changed(std::string step);
  static FaceNapImportError staging_not_removed(std::string removal_error, std::vector<std::filesystem::path> left,
                                                FaceNapImportError stopped_by);
  static FaceNapImportError swap_recovered(std::string message, std::string backup);
  static FaceNapImportError swap_unrecoverable(std::string message, std::string backup,
                                               std::optional<std::filesystem::path> previous,
                                               std::optional<std::filesystem::path> copy);
};

// The paths' display forms joined by ", ".
std::string join_paths_for_display(const std::vector<std::filesystem::path>& paths);

// The one English line of the error.
std::string display_import_error(const FaceNapImportError& error);

// The id of the import's reports: "unreadable", "overlapping-folders", ...; for Users, Motd and
// ConfigUnreadable the id of the carried error ("users-mixed-layout", "motd-bare-lf",
// "config-duplicate-key").
std::string import_error_id(const FaceNapImportError& error);

}  // namespace korvane::facenap
