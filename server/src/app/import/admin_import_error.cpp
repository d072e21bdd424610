#include "app/import/admin_import_error.hpp"

#include <string>

#include "app/import/import_report.hpp"

namespace korvane::facenap_import {

using import_review::AdminImportError;
using import_review::AdminImportErrorKind;

AdminImportError to_admin_import_error(const facenap::FaceNapImportError& error) {
  return AdminImportError::run(facenap::import_error_id(error), report_error_document(error));
}

AdminImportError to_admin_import_error(const facenap::FolderError& error) {
  using Folder = facenap::FolderErrorKind;
  switch (error.kind) {
    case Folder::InvalidFolderPath: return AdminImportError::of(AdminImportErrorKind::InvalidFolderPath);
    case Folder::FolderNotFound: return AdminImportError::of(AdminImportErrorKind::FolderNotFound);
    case Folder::NotAFolder: return AdminImportError::of(AdminImportErrorKind::NotAFolder);
    case Folder::FolderUnreadable: return AdminImportError::of(AdminImportErrorKind::FolderUnreadable);
    case Folder::UnexpectedFile: return AdminImportError::of(AdminImportErrorKind::UnexpectedFile);
    case Folder::FileTooLarge: return AdminImportError::of(AdminImportErrorKind::FileTooLarge);
    case Folder::Unreadable: return AdminImportError::unreadable(error.file);
    case Folder::AmbiguousFile: return AdminImportError::ambiguous_file(error.file);
  }
  return AdminImportError::of(AdminImportErrorKind::FolderUnreadable);
}

AdminImportError to_admin_import_error(const facenap::FaceNapChannelsError& error) {
  using Channels = facenap::FaceNapChannelsErrorKind;
  import_review::ImportChannelsProblem problem;
  problem.file = error.file;
  problem.line = error.line;
  problem.reason = std::string(facenap::channels_error_reason_id(error.kind));
  switch (error.kind) {
    case Channels::FieldCount: problem.found = error.found; break;
    case Channels::MixedLayout:
      problem.found = error.found;
      problem.first_line = error.first_line;
      problem.expected = error.expected;
      break;
    case Channels::InvalidValue:
      // A field the reader does not name shows as null.
      if (error.field <= facenap::FaceNapChannelField::Count) {
        problem.field = std::string(facenap::channel_field_id(error.field));
      }
      break;
    case Channels::UnsupportedCount: problem.field = "count"; break;
    case Channels::DuplicateChannel: problem.first_line = error.first_line; break;
    default: break;
  }
  return AdminImportError::channels_problem(std::move(problem));
}

}  // namespace korvane::facenap_import
