#include "admin/operations/facenap_import/review/import_error.hpp"

#include <utility>

#include "base/json/sorted_object.hpp"

namespace korvane::import_review {
namespace {

using Kind = AdminImportErrorKind;

std::string_view kind_id(Kind kind) {
  switch (kind) {
    case Kind::Run: return "run";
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
  }
  return "run";
}

void add_optional_number(json::SortedObject& doc, std::string key, const std::optional<std::uint64_t>& value) {
  if (value) doc.number(std::move(key), *value);
}

json::SortedObject own_document(const AdminImportError& error) {
  json::SortedObject doc;
  doc.text("error", kind_id(error.kind));
  switch (error.kind) {
    case Kind::MissingFile:
    case Kind::Unreadable:
    case Kind::AmbiguousFile: doc.text("file", error.subject); break;
    case Kind::ChannelRejected: doc.number("line", error.line); break;
    case Kind::SettingNameRegistered: doc.text("setting", error.subject); break;
    case Kind::UnknownChannel: doc.text("channel", error.subject); break;
    case Kind::StagedCopyNotRemoved: doc.text("path", error.subject); break;
    case Kind::Channels:
      if (error.channels) {
        const ImportChannelsProblem& problem = *error.channels;
        doc.text("file", problem.file);
        doc.number("line", problem.line);
        doc.text("reason", problem.reason);
        if (problem.field) {
          doc.text("field", *problem.field);
        } else {
          doc.null("field");
        }
        add_optional_number(doc, "found", problem.found);
        add_optional_number(doc, "firstLine", problem.first_line);
        add_optional_number(doc, "expected", problem.expected);
      }
      break;
    default: break;
  }
  return doc;
}

}  // namespace

AdminImportError AdminImportError::of(AdminImportErrorKind kind) {
  AdminImportError error;
  error.kind = kind;
  return error;
}

namespace {
AdminImportError with_subject(Kind kind, std::string subject) {
  AdminImportError error = AdminImportError::of(kind);
  error.subject = std::move(subject);
  return error;
}
}  // namespace

AdminImportError AdminImportError::missing_file(std::string file) {
  return with_subject(Kind::MissingFile, std::move(file));
}

AdminImportError AdminImportError::unreadable(std::string file) {
  return with_subject(Kind::Unreadable, std::move(file));
}

AdminImportError AdminImportError::ambiguous_file(std::string name) {
  return with_subject(Kind::AmbiguousFile, std::move(name));
}

AdminImportError AdminImportError::channels_problem(ImportChannelsProblem problem) {
  AdminImportError error = of(Kind::Channels);
  error.channels = std::move(problem);
  return error;
}

AdminImportError AdminImportError::channel_rejected(std::uint64_t line) {
  AdminImportError error = of(Kind::ChannelRejected);
  error.line = line;
  return error;
}

AdminImportError AdminImportError::setting_name_registered(std::string setting) {
  return with_subject(Kind::SettingNameRegistered, std::move(setting));
}

AdminImportError AdminImportError::unknown_channel(std::string channel) {
  return with_subject(Kind::UnknownChannel, std::move(channel));
}

AdminImportError AdminImportError::staged_copy_not_removed(std::string quoted_path) {
  return with_subject(Kind::StagedCopyNotRemoved, std::move(quoted_path));
}

AdminImportError AdminImportError::run(std::string id, std::string document) {
  AdminImportError error = of(Kind::Run);
  error.run_id = std::move(id);
  error.run_document = std::move(document);
  return error;
}

std::string_view admin_import_error_id(const AdminImportError& error) {
  if (error.kind == Kind::Run) return error.run_id;
  return kind_id(error.kind);
}

std::string import_error_document(const AdminImportError& error) {
  if (error.kind == Kind::Run) return error.run_document;
  auto text = own_document(error).compact();
  // Only a detail that is not UTF-8 can fail the writer (a channel name typed as raw bytes);
  // the id alone still tells the administrator what went wrong.
  if (!text) return R"({"error":")" + std::string(kind_id(error.kind)) + R"("})";
  return std::move(*text);
}

void write_import_error_document(json::Writer& writer, const AdminImportError& error) {
  writer.raw(import_error_document(error));
}

}  // namespace korvane::import_review
