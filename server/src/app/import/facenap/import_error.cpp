#include "app/import/facenap/import_error.hpp"

#include <fmt/format.h>

namespace korvane::facenap {
namespace {

using ImportKind = FaceNapImportErrorKind;

template <class Fault>
const Fault* fault_of(const FaceNapImportError& error) {
  return std::get_if<Fault>(&error.file_fault);
}

std::string config_refusal_text(const ConfigValueRefusal& refusal) {
  if (refusal.line) {
    return fmt::format("FaceNap config [{}] {} (line {}) {}", refusal.section, refusal.key, *refusal.line,
                       refusal.problem);
  }
  return fmt::format("FaceNap config [{}] {}: {}", refusal.section, refusal.key, refusal.problem);
}

}  // namespace

FaceNapImportError FaceNapImportError::of(FaceNapImportErrorKind kind, std::string cause) {
  FaceNapImportError error;
  error.kind = kind;
  error.cause = std::move(cause);
  return error;
}

FaceNapImportError FaceNapImportError::unreadable(std::string file, std::string cause) {
  FaceNapImportError error = of(ImportKind::Unreadable, std::move(cause));
  error.subject = std::move(file);
  return error;
}

FaceNapImportError FaceNapImportError::unresolvable_folder(std::string which, std::string cause) {
  FaceNapImportError error = of(ImportKind::UnresolvableFolder, std::move(cause));
  error.subject = std::move(which);
  return error;
}

FaceNapImportError FaceNapImportError::with_paths(FaceNapImportErrorKind kind, std::vector<std::filesystem::path> paths) {
  FaceNapImportError error = of(kind);
  error.paths = std::move(paths);
  return error;
}

FaceNapImportError FaceNapImportError::target_not_empty(std::int64_t rows) {
  FaceNapImportError error = of(ImportKind::TargetNotEmpty);
  error.user_rows = rows;
  return error;
}

FaceNapImportError FaceNapImportError::target_has_linked_servers(std::uint64_t count) {
  FaceNapImportError error = of(ImportKind::TargetHasLinkedServers);
  error.linked_servers = count;
  return error;
}

FaceNapImportError FaceNapImportError::users(FaceNapUsersError fault) {
  FaceNapImportError error = of(ImportKind::Users);
  error.file_fault = fault;
  return error;
}

FaceNapImportError FaceNapImportError::config_unreadable(FaceNapConfigError fault) {
  FaceNapImportError error = of(ImportKind::ConfigUnreadable);
  error.file_fault = std::move(fault);
  return error;
}

FaceNapImportError FaceNapImportError::config(ConfigValueRefusal refusal) {
  FaceNapImportError error = of(ImportKind::Config);
  error.file_fault = std::move(refusal);
  return error;
}

FaceNapImportError FaceNapImportError::servers(ServersFileError fault) {
  FaceNapImportError error = of(ImportKind::Servers);
  error.file_fault = fault;
  return error;
}

FaceNapImportError FaceNapImportError::bans(FaceNapBanLineError fault) {
  FaceNapImportError error = of(ImportKind::Bans);
  error.file_fault = fault;
  return error;
}

FaceNapImportError FaceNapImportError::motd(FaceNapMotdError fault) {
  FaceNapImportError error = of(ImportKind::Motd);
  error.file_fault = fault;
  return error;
}

FaceNapImportError FaceNapImportError::target_changed(std::string step) {
  FaceNapImportError error = of(ImportKind::TargetChanged);
  error.subject = std::move(step);
  return error;
}

FaceNapImportError FaceNapImportError::staging_not_removed(std::string removal_error,
                                                           std::vector<std::filesystem::path> left,
                                                           FaceNapImportError stopped_by) {
  FaceNapImportError error = of(ImportKind::StagingNotRemoved, std::move(removal_error));
  error.paths = std::move(left);
  error.stopped_by = std::make_shared<const FaceNapImportError>(std::move(stopped_by));
  return error;
}

FaceNapImportError FaceNapImportError::swap_recovered(std::string message, std::string backup) {
  FaceNapImportError error = of(ImportKind::SwapRecovered, std::move(message));
  error.backup = std::move(backup);
  return error;
}

FaceNapImportError FaceNapImportError::swap_unrecoverable(std::string message, std::string backup,
                                                          std::optional<std::filesystem::path> previous,
                                                          std::optional<std::filesystem::path> copy) {
  FaceNapImportError error = of(ImportKind::SwapUnrecoverable, std::move(message));
  error.backup = std::move(backup);
  error.previous_database = std::move(previous);
  error.import_copy = std::move(copy);
  return error;
}

std::string join_paths_for_display(const std::vector<std::filesystem::path>& paths) {
  std::string joined;
  for (const auto& path : paths) {
    if (!joined.empty()) joined += ", ";
    joined += path.string();
  }
  return joined;
}

std::string display_import_error(const FaceNapImportError& error) {
  const std::string paths = join_paths_for_display(error.paths);
  switch (error.kind) {
    case ImportKind::Unreadable: return "cannot read FaceNap " + error.subject;
    case ImportKind::Users:
      if (const auto* fault = fault_of<FaceNapUsersError>(error)) return users_error_text(*fault);
      return "FaceNap users file cannot be read";
    case ImportKind::UnresolvableFolder: return "cannot resolve the " + error.subject + " folder";
    case ImportKind::OverlappingFolders: return "the FaceNap folder and the data root overlap";
    case ImportKind::PendingRestore:
      return "a restore is pending in the data root; start the server once to apply it before importing";
    case ImportKind::PendingRestoreBlocked:
      return "a restore is pending but blocked by leftovers (" + paths +
             "); remove the listed paths, then start the server once to apply it";
    case ImportKind::PendingRestoreLeftovers:
      return "the pending restore location has leftovers (" + paths + "); remove the listed paths and import again";
    case ImportKind::RestoreRollbackPresent:
      return "a restore rollback copy is present (" + paths +
             "); it can hold the only copy of the real data, so keep it and move the listed paths out of the data "
             "root before importing";
    case ImportKind::RestoreStateUnknown: return "cannot check the data root for a pending restore or a rollback copy";
    case ImportKind::TargetNotEmpty: return fmt::format("the import target already has {} user rows", error.user_rows);
    case ImportKind::TargetHasLinkedServers:
      return fmt::format("the import target already has {} linked servers", error.linked_servers);
    case ImportKind::TargetSettingsSaved:
      return "the import target already has saved OpenNap settings; import into a data root that has not been served";
    case ImportKind::Settings: return "import target settings failed";
    case ImportKind::UserIdBlacklist: return "import target user id blacklist failed";
    case ImportKind::Backup: return "pre-import backup failed";
    case ImportKind::Persistence: return "import target database failed";
    case ImportKind::ConfigUnreadable: return "FaceNap config cannot be read";
    case ImportKind::Config:
      if (const auto* refusal = fault_of<ConfigValueRefusal>(error)) return config_refusal_text(*refusal);
      return "FaceNap config cannot be read";
    case ImportKind::Servers:
      if (const auto* fault = fault_of<ServersFileError>(error)) return facenap_servers_error_text(*fault);
      return "FaceNap servers cannot be read";
    case ImportKind::Bans:
      if (const auto* fault = fault_of<FaceNapBanLineError>(error)) {
        return fmt::format("FaceNap bans line {} {}", fault->line, display_facenap_ban_line_error(*fault));
      }
      return "FaceNap bans cannot be read";
    case ImportKind::Motd:
      if (const auto* fault = fault_of<FaceNapMotdError>(error)) {
        return fmt::format("FaceNap motd line {} {}", fault->line, motd_error_text(*fault));
      }
      return "FaceNap motd cannot be read";
    case ImportKind::Channels: return "import target channels failed";
    case ImportKind::PasswordDenyList: return "import target password deny list failed";
    case ImportKind::FilenameBlockList: return "import target filename block list failed";
    case ImportKind::Points: return "import target points failed";
    case ImportKind::LinkSettings: return "import target link settings failed";
    case ImportKind::LogSettings: return "import target log output settings failed";
    case ImportKind::TargetChanged: return "import target " + error.subject + " changed after the review";
    case ImportKind::Staging: return "the staged import copy failed";
    case ImportKind::StagingNotRemoved:
      return "the import stopped (" + (error.stopped_by ? display_import_error(*error.stopped_by) : std::string()) +
             ") but " + paths + " could not be removed; remove the listed paths before starting the server";
    case ImportKind::SwapRecovered:
      return "replacing main.sqlite failed and the original was put back: " + error.cause +
             "; the pre-import backup is " + error.backup;
    case ImportKind::SwapUnrecoverable: {
      std::string text = "replacing main.sqlite failed and could not be undone: " + error.cause +
                         "; the pre-import backup is " + error.backup;
      if (error.previous_database) text += "; the previous database is at " + error.previous_database->string();
      if (error.import_copy) text += "; the import copy is at " + error.import_copy->string();
      return text;
    }
    case ImportKind::SwapNotApplied: return "the staged import copy disappeared before it replaced main.sqlite";
  }
  return "import target database failed";
}

std::string import_error_id(const FaceNapImportError& error) {
  switch (error.kind) {
    case ImportKind::Unreadable: return "unreadable";
    case ImportKind::Users:
      if (const auto* fault = fault_of<FaceNapUsersError>(error)) return std::string(users_error_id(fault->kind));
      return "users";
    case ImportKind::UnresolvableFolder: return "unresolvable-folder";
    case ImportKind::OverlappingFolders: return "overlapping-folders";
    case ImportKind::PendingRestore: return "pending-restore";
    case ImportKind::PendingRestoreBlocked: return "pending-restore-blocked";
    case ImportKind::PendingRestoreLeftovers: return "pending-restore-leftovers";
    case ImportKind::RestoreRollbackPresent: return "restore-rollback-present";
    case ImportKind::RestoreStateUnknown: return "restore-state-unknown";
    case ImportKind::TargetNotEmpty: return "target-not-empty";
    case ImportKind::TargetHasLinkedServers: return "target-has-linked-servers";
    case ImportKind::TargetSettingsSaved: return "target-settings-saved";
    case ImportKind::Settings: return "settings";
    case ImportKind::UserIdBlacklist: return "user-id-blacklist";
    case ImportKind::Backup: return "backup";
    case ImportKind::Persistence: return "persistence";
    case ImportKind::ConfigUnreadable:
      if (const auto* fault = fault_of<FaceNapConfigError>(error)) return std::string(config_error_id(fault->kind));
      return "config";
    case ImportKind::Config: return "config";
    case ImportKind::Servers: return "servers";
    case ImportKind::Bans: return "bans";
    case ImportKind::Motd:
      if (const auto* fault = fault_of<FaceNapMotdError>(error)) return std::string(motd_error_id(fault->kind));
      return "motd";
    case ImportKind::Channels: return "channels";
    case ImportKind::PasswordDenyList: return "password-deny-list";
    case ImportKind::FilenameBlockList: return "filename-block-list";
    case ImportKind::Points: return "points";
    case ImportKind::LinkSettings: return "link-settings";
    case ImportKind::LogSettings: return "log-settings";
    case ImportKind::TargetChanged: return "target-changed";
    case ImportKind::Staging: return "staging";
    case ImportKind::StagingNotRemoved: return "staging-not-removed";
    case ImportKind::SwapRecovered: return "swap-recovered";
    case ImportKind::SwapUnrecoverable: return "swap-unrecoverable";
    case ImportKind::SwapNotApplied: return "swap-not-applied";
  }
  return "persistence";
}

}  // namespace korvane::facenap
