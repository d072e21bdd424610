#pragma once
// AdminImportError: the one error of the admin console's FaceNap import (folder scan, preview,
// apply, staging and the staged apply at the next start), and the import error document that
// shows it to an administrator: a compact JSON object whose "error" holds the kebab-case id,
// with the details of the kind beside it, keys in byte order. An error of the import run (the
// command line's error, wrapped) keeps that run's own report document and shows it unchanged.
// Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/writer.hpp"

namespace korvane::import_review {

enum class AdminImportErrorKind : std::uint8_t {
  Run,  // an error of the import run; its document is the run's report document
  NoTarget,
  UnexpectedFile,
  FileTooLarge,
  MissingFile,  // subject: "config", "users", "bans", "channels" or "servers"
  InvalidFolderPath,
  FolderNotFound,
  NotAFolder,
  FolderUnreadable,
  Unreadable,     // subject: the file
  AmbiguousFile,  // subject: the import name two entries stand for
  NoFolder,
  Channels,  // channels
  SettingsNotInitialized,
  ChannelRejected,  // line
  DynvaleLinkUnreadable,
  SettingNameRegistered,  // subject: the setting
  ChannelSelectionWithoutTarget,
  NoChannelSelected,
  UnknownChannel,  // subject: the channel name exactly as the request gave it
  Changed,
  RestartRequired,
  RequestIo,
  RequestFormat,
  StagedCopyNotRemoved,  // subject: the path in its quoted debug form
};

// A line of the channels file (or of a channel message file) that breaks its format. Which
// optional counts are present follows the reason: "field-count" has found; "mixed-layout" found,
// first line and expected; "duplicate-channel" the first line. The field is the name of the
// field of an "invalid-value", "count" for "unsupported-count", absent otherwise.
struct ImportChannelsProblem {
  std::string file;
  std::uint64_t line = 0;
  std::string reason;  // "bare-lf", "stray-cr", "nul", "not-cp932", "field-count", ...
  std::optional<std::string> field;
  std::optional<std::uint64_t> found;
  std::optional<std::uint64_t> first_line;
  std::optional<std::uint64_t> expected;
  friend bool operator==(const ImportChannelsProblem&, const ImportChannelsProblem&) = default;
};

struct AdminImportError {
  AdminImportErrorKind kind = AdminImportErrorKind::Changed;
  std::string subject;
  std::uint64_t line = 0;                         // ChannelRejected
  std::optional<ImportChannelsProblem> channels;  // Channels
  std::string run_id;                             // Run: the run error's id ("target-not-empty", ...)
  std::string run_document;                       // Run: its report document, compact JSON text

  static AdminImportError of(AdminImportErrorKind kind);
  static AdminImportError missing_file(std::string file);
  static AdminImportError unreadable(std::string file);
  static AdminImportError ambiguous_file(std::string name);
  static AdminImportError channels_problem(ImportChannelsProblem problem);
  static AdminImportError channel_rejected(std::uint64_t line);
  static AdminImportError setting_name_registered(std::string setting);
  static AdminImportError unknown_channel(std::string channel);
  static AdminImportError staged_copy_not_removed(std::string quoted_path);
  static AdminImportError run(std::string id, std::string document);

  friend bool operator==(const AdminImportError&, const AdminImportError&) = default;
};

// The kebab-case id: "no-target", "unknown-channel", ...; for Run the run error's id.
std::string_view admin_import_error_id(const AdminImportError& error);

// The import error document as compact JSON text. Building it cannot fail.
std::string import_error_document(const AdminImportError& error);

// The same document as the next value of a document being written.
void write_import_error_document(json::Writer& writer, const AdminImportError& error);

}  // namespace korvane::import_review
