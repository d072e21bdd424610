#include "app/import/review/admin_import_error.hpp"

#include <utility>

namespace korvane::facenap_review {
namespace {

using Kind = AdminImportErrorKind;

std::string_view own_id(Kind kind) {
  switch (kind) {
    case Kind::NoTarget: return "no-target";
    case Kind::UnexpectedFile: return "unexpected-file";
    case Kind::FileTooLarge: return "file-too-large";
    case Kind::MissingFile: return "missing-file";
    case Kind::InvalidFolderPath: return "invalid-folder-path";
    case Kind::FolderNotFound: return "folder-not-found";
    case Kind::NotAFolder: return "not-a-folder";
    case Kind::FolderUnreadable: return "folder-unreadable";
    case Kind::Unreadable: return "unreadable";
    case Kind::AmbiguousFile: return "ambiguous-file";
    case Kind::NoFolder: return "no-folder";
    case Kind::Channels: return "channels";
    case Kind::SettingsNotInitialized: return "settings-not-initialized";
    case Kind::ChannelRejected: return "channel-rejected";
    case Kind::DynvaleLinkUnreadable: return "dynvale-link-unreadable";
    case Kind::SettingNameRegistered: return "setting-name-registered";
    case Kind::ChannelSelectionWithoutTarget: return "channel-selection-without-target";
    case Kind::NoChannelSelected: return "no-channel-selected";
    case Kind::UnknownChannel: return "unknown-channel";
    case Kind::Changed: return "changed";
    case Kind::RestartRequired: return "restart-required";
    case Kind::RequestIo: return "request-io";
    case Kind::RequestFormat: return "request-format";
    case Kind::StagedCopyNotRemoved: return "staged-copy-not-removed";
    case Kind::Stopped: return "stopped";
    case Kind::Import: break;
  }
  return "import";
}

}  // namespace

AdminImportError AdminImportError::of(AdminImportErrorKind kind) {
  AdminImportError error;
  error.kind = kind;
  return error;
}

AdminImportError AdminImportError::missing_file(std::string_view file) {
  AdminImportError error = of(Kind::MissingFile);
  error.file = std::string(file);
  return error;
}

AdminImportError AdminImportError::unknown_channel(std::string channel) {
  AdminImportError error = of(Kind::UnknownChannel);
  error.channel = std::move(channel);
  return error;
}

AdminImportError AdminImportError::channels_error(facenap::FaceNapChannelsError channels) {
  AdminImportError error = of(Kind::Channels);
  error.channels = std::move(channels);
  return error;
}

AdminImportError AdminImportError::channel_rejected(std::uint64_t line, facenap::FaceNapChannelField field,
                                                    std::uint16_t member_limit) {
  AdminImportError error = of(Kind::ChannelRejected);
  error.line = line;
  error.channel_field = field;
  error.member_limit = member_limit;
  return error;
}

AdminImportError AdminImportError::setting_name_registered(std::string setting) {
  AdminImportError error = of(Kind::SettingNameRegistered);
  error.setting = std::move(setting);
  return error;
}

AdminImportError AdminImportError::staged_copy_not_removed(std::string path) {
  AdminImportError error = of(Kind::StagedCopyNotRemoved);
  error.path = std::move(path);
  return error;
}

AdminImportError AdminImportError::of_import(facenap::FaceNapImportError import) {
  AdminImportError error = of(Kind::Import);
  error.import = std::move(import);
  return error;
}

AdminImportError AdminImportError::of_folder(const facenap::FolderError& folder) {
  using Folder = facenap::FolderErrorKind;
  Kind kind = Kind::FolderUnreadable;
  switch (folder.kind) {
    case Folder::InvalidFolderPath: kind = Kind::InvalidFolderPath; break;
    case Folder::FolderNotFound: kind = Kind::FolderNotFound; break;
    case Folder::NotAFolder: kind = Kind::NotAFolder; break;
    case Folder::FolderUnreadable: kind = Kind::FolderUnreadable; break;
    case Folder::UnexpectedFile: kind = Kind::UnexpectedFile; break;
    case Folder::FileTooLarge: kind = Kind::FileTooLarge; break;
    case Folder::Unreadable: kind = Kind::Unreadable; break;
    case Folder::AmbiguousFile: kind = Kind::AmbiguousFile; break;
  }
  AdminImportError error = of(kind);
  if (kind == Kind::Unreadable || kind == Kind::AmbiguousFile) error.file = folder.file;
  if (folder.system) error.cause = facenap::folder_error_text(folder);
  return error;
}

std::string_view channel_rejection_reason_id(facenap::FaceNapChannelField field) {
  switch (field) {
    case facenap::FaceNapChannelField::MemberLimit: return "member-limit-below-two";
    case facenap::FaceNapChannelField::Operators:
    case facenap::FaceNapChannelField::Voices: return "invalid-user-name";
    default: break;
  }
  return "invalid-channel-name";
}

std::string admin_import_error_id(const AdminImportError& error) {
  if (error.kind == Kind::Import && error.import) return facenap::import_error_id(*error.import);
  return std::string(own_id(error.kind));
}

}  // namespace korvane::facenap_review
