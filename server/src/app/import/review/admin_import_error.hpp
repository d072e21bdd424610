#pragma once
// AdminImportError: the error of the admin console's FaceNap import (scan, review, apply): one
// of its own kinds with the detail the kind carries, or an error of the import's shared steps
// (FaceNapImportError) carried whole. Pure; the review, the routes and the apply job return it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/import/facenap/file_readers/channels_file.hpp"
#include "app/import/facenap/import_error.hpp"
#include "app/import/facenap/import_folder.hpp"

namespace korvane::facenap_review {

enum class AdminImportErrorKind : std::uint8_t {
  NoTarget,
  UnexpectedFile,
  FileTooLarge,
  MissingFile,        // file
  InvalidFolderPath,
  FolderNotFound,
  NotAFolder,
  FolderUnreadable,
  Unreadable,         // file
  AmbiguousFile,      // file
  NoFolder,
  Channels,           // channels
  SettingsNotInitialized,
  ChannelRejected,    // line, channel_field, member_limit
  DynvaleLinkUnreadable,
  SettingNameRegistered,  // setting
  ChannelSelectionWithoutTarget,
  NoChannelSelected,
  UnknownChannel,     // channel, as the administrator wrote it
  Changed,
  RestartRequired,
  RequestIo,
  RequestFormat,
  StagedCopyNotRemoved,  // path
  Stopped,            // the server began to shut down before anything was written
  Import,             // import: an error of the shared import steps
};

struct AdminImportError {
  AdminImportErrorKind kind = AdminImportErrorKind::NoTarget;
  std::string file;     // MissingFile, Unreadable, AmbiguousFile
  std::string channel;  // UnknownChannel
  std::string setting;  // SettingNameRegistered
  std::string path;     // StagedCopyNotRemoved
  std::uint64_t line = 0;  // ChannelRejected
  // ChannelRejected: the field of the channels-file line that cannot be registered (name,
  // member-limit, operators or voices) and, for the member limit, the file's value.
  facenap::FaceNapChannelField channel_field = facenap::FaceNapChannelField::Name;
  std::uint16_t member_limit = 0;
  std::optional<facenap::FaceNapChannelsError> channels;  // Channels
  std::optional<facenap::FaceNapImportError> import;       // Import
  // The system error's text of a folder or file failure; shown to nobody, kept for the logs.
  std::string cause;

  static AdminImportError of(AdminImportErrorKind kind);
  static AdminImportError missing_file(std::string_view file);
  static AdminImportError unknown_channel(std::string channel);
  static AdminImportError channels_error(facenap::FaceNapChannelsError error);
  static AdminImportError channel_rejected(std::uint64_t line, facenap::FaceNapChannelField field,
                                           std::uint16_t member_limit = 0);
  static AdminImportError setting_name_registered(std::string setting);
  static AdminImportError staged_copy_not_removed(std::string path);
  static AdminImportError of_import(facenap::FaceNapImportError error);
  // The folder reader's failure under the id of the same name, with the file it names.
  static AdminImportError of_folder(const facenap::FolderError& error);
};

// The kebab-case id: "no-target", "unexpected-file", ..., "staged-copy-not-removed"; for Import
// the id of the carried error ("users-mixed-layout", "config", "target-not-empty", ...).
std::string admin_import_error_id(const AdminImportError& error);

// Why a channels-file channel cannot be registered, by the field that stops it:
// "invalid-channel-name", "member-limit-below-two" (a registered channel holds 2 to 65535
// members), "invalid-user-name" (an operator or voice name the user-name rule in force refuses,
// or repeats).
std::string_view channel_rejection_reason_id(facenap::FaceNapChannelField field);

}  // namespace korvane::facenap_review
