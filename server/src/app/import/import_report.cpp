#include "app/import/import_report.hpp"

#include <ostream>
#include <utility>

#include "base/json/sorted_object.hpp"
#include "base/json/writer.hpp"

namespace korvane::facenap_import {
namespace {

using facenap::FaceNapImportError;
using Kind = facenap::FaceNapImportErrorKind;

std::string_view true_or_false(bool value) { return value ? "true" : "false"; }

template <class Items, class Show>
std::string joined(const Items& items, Show show) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ',';
    text += show(item);
  }
  return text;
}

using Document = json::SortedObject;

std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(path.string());
  return texts;
}

template <class Fault>
const Fault* carried_fault(const FaceNapImportError& error) {
  return std::get_if<Fault>(&error.file_fault);
}

void add_config_file_details(Document& doc, const facenap::FaceNapConfigError& fault) {
  using ConfigKind = facenap::FaceNapConfigErrorKind;
  if (fault.kind == ConfigKind::Undecodable) return;
  doc.number("line", fault.line);
  if (fault.kind == ConfigKind::DuplicateSection || fault.kind == ConfigKind::DuplicateKey) {
    doc.text("section", fault.section);
    doc.number("firstLine", fault.first);
  }
  if (fault.kind == ConfigKind::DuplicateKey) doc.text("key", fault.key);
}

void add_config_value_details(Document& doc, const facenap::ConfigValueRefusal& refusal) {
  doc.text("section", refusal.section);
  doc.text("key", refusal.key);
  if (refusal.line) {
    doc.number("line", *refusal.line);
  } else {
    doc.null("line");
  }
  doc.text("reason", refusal.reason);
  if (refusal.related) {
    doc.text("relatedSection", refusal.related->first);
    doc.text("relatedKey", refusal.related->second);
  }
  if (refusal.item) doc.number("item", *refusal.item);
  if (refusal.piece) doc.number("piece", *refusal.piece);
}

void add_servers_details(Document& doc, const facenap::ServersFileError& fault) {
  if (fault.line) {
    doc.number("line", *fault.line);
  } else {
    doc.null("line");
  }
  if (fault.field) {
    doc.text("field", facenap::servers_file_field_name(*fault.field));
  } else {
    doc.null("field");
  }
  doc.text("reason", facenap::servers_file_fault_id(fault.fault));
  if (fault.fault == facenap::ServersFileFault::FieldCount) doc.number("found", fault.count);
  if (fault.fault == facenap::ServersFileFault::DuplicateHost) doc.number("firstLine", fault.first_line);
}

void add_bans_details(Document& doc, const facenap::FaceNapBanLineError& fault) {
  doc.number("line", fault.line);
  doc.text("reason", facenap::ban_line_reason_id(fault.kind));
  if (fault.kind == facenap::FaceNapBanLineErrorKind::FieldCount) doc.number("found", fault.found);
  if (fault.kind == facenap::FaceNapBanLineErrorKind::NotANumber) {
    doc.text("field", facenap::ban_number_field_name(fault.field));
  }
}

void add_users_details(Document& doc, const facenap::FaceNapUsersError& fault) {
  using UsersKind = facenap::FaceNapUsersErrorKind;
  if (fault.kind != UsersKind::UnknownLayout && fault.kind != UsersKind::MixedLayout) return;
  doc.number("line", fault.line);
  doc.number("found", fault.fields);
  if (fault.kind == UsersKind::MixedLayout) {
    doc.number("firstLine", fault.first_line);
    doc.number("expected", fault.expected);
  }
}

void add_motd_details(Document& doc, const facenap::FaceNapMotdError& fault) {
  doc.number("line", fault.line);
  if (fault.kind == facenap::FaceNapMotdErrorKind::LineTooLong) {
    doc.number("size", fault.length);
    doc.number("limit", fault.limit);
  }
}

// The kinds whose error carries the text of an underlying error.
bool has_cause(Kind kind) {
  switch (kind) {
    case Kind::Unreadable:
    case Kind::UnresolvableFolder:
    case Kind::RestoreStateUnknown:
    case Kind::Settings:
    case Kind::UserIdBlacklist:
    case Kind::Backup:
    case Kind::Persistence:
    case Kind::ConfigUnreadable:
    case Kind::Channels:
    case Kind::PasswordDenyList:
    case Kind::FilenameBlockList:
    case Kind::Points:
    case Kind::LinkSettings:
    case Kind::LogSettings:
    case Kind::Staging:
    case Kind::StagingNotRemoved: return true;
    default: return false;
  }
}

Document error_document(const FaceNapImportError& error) {
  Document doc;
  doc.text("error", facenap::import_error_id(error));
  switch (error.kind) {
    case Kind::Unreadable: doc.text("file", error.subject); break;
    case Kind::Users:
      if (const auto* fault = carried_fault<facenap::FaceNapUsersError>(error)) add_users_details(doc, *fault);
      break;
    case Kind::UnresolvableFolder: doc.text("folder", error.subject); break;
    case Kind::PendingRestoreBlocked:
    case Kind::PendingRestoreLeftovers:
    case Kind::RestoreRollbackPresent: doc.texts("paths", path_texts(error.paths)); break;
    case Kind::TargetNotEmpty: doc.signed_number("users", error.user_rows); break;
    case Kind::TargetHasLinkedServers: doc.number("linkedServers", error.linked_servers); break;
    case Kind::ConfigUnreadable:
      if (const auto* fault = carried_fault<facenap::FaceNapConfigError>(error)) add_config_file_details(doc, *fault);
      break;
    case Kind::Config:
      if (const auto* refusal = carried_fault<facenap::ConfigValueRefusal>(error)) add_config_value_details(doc, *refusal);
      break;
    case Kind::Servers:
      if (const auto* fault = carried_fault<facenap::ServersFileError>(error)) add_servers_details(doc, *fault);
      break;
    case Kind::Bans:
      if (const auto* fault = carried_fault<facenap::FaceNapBanLineError>(error)) add_bans_details(doc, *fault);
      break;
    case Kind::Motd:
      if (const auto* fault = carried_fault<facenap::FaceNapMotdError>(error)) add_motd_details(doc, *fault);
      break;
    case Kind::TargetChanged: doc.text("target", error.subject); break;
    case Kind::StagingNotRemoved:
      doc.texts("paths", path_texts(error.paths));
      if (error.stopped_by) doc.nested("stoppedBy", error_document(*error.stopped_by));
      break;
    case Kind::SwapRecovered:
      doc.text("failure", error.cause);
      doc.text("backupFile", error.backup);
      break;
    case Kind::SwapUnrecoverable:
      doc.text("failure", error.cause);
      doc.text("backupFile", error.backup);
      if (error.previous_database) doc.text("rollback", error.previous_database->string());
      if (error.import_copy) doc.text("pending", error.import_copy->string());
      break;
    default: break;
  }
  doc.text("stage", "import-facenap");
  doc.text("message", facenap::display_import_error(error));
  std::vector<std::string> causes;
  if (has_cause(error.kind)) {
    if (const auto* fault = carried_fault<facenap::FaceNapConfigError>(error)) {
      causes.push_back(facenap::config_error_text(*fault));
    } else if (!error.cause.empty()) {
      causes.push_back(error.cause);
    }
  }
  doc.texts("causes", std::move(causes));
  return doc;
}

}  // namespace

void write_config_import_report(std::ostream& out, std::string_view base, const ConfigImportSummary& s) {
  const auto number = [](std::uint64_t value) { return std::to_string(value); };
  const std::pair<std::string_view, std::string> lines[] = {
      {"config_base", std::string(base)},
      {"config_imported_keys", number(s.imported_keys)},
      {"config_deferred_keys", ""},
      {"config_listen_endpoints", number(s.listen_endpoints)},
      {"config_dropped_port_words", number(s.dropped_port_words)},
      {"config_max_hot_list_unlimited", std::string(true_or_false(s.max_hot_list_unlimited))},
      {"config_client_block_rules", number(s.client_block_rules)},
      {"config_force_enter_rules", number(s.force_enter_rules)},
      {"config_registered_channels_to_create", number(s.registered_channels_to_create)},
      {"config_user_id_blacklist_fragments", number(s.user_id_blacklist_fragments)},
      {"config_password_denylist_entries", number(s.password_denylist_entries)},
      {"config_filename_block_pieces", number(s.filename_block_pieces)},
      {"config_filename_block_rules", number(s.filename_block_rules)},
      {"config_filename_block_merged_rules", number(s.filename_block_merged_rules)},
      {"config_points_kept_target_values", joined(s.points_kept_target_values, facenap::display_ini_key_ref)},
      {"config_hidden_notice_modes", number(s.hidden_notice_modes)},
      {"config_user_mode_discarded_tokens", joined(s.user_mode_discarded_tokens, [](const std::string& t) { return t; })},
      {"config_user_mode_discarded_state_bits",
       joined(s.user_mode_discarded_state_bits, [](std::uint32_t bit) { return std::to_string(bit); })},
      {"config_redirect_enabled", std::string(true_or_false(s.redirect_enabled))},
      {"config_meta_ports", number(s.meta_ports)},
      {"config_redirect_list_entries", number(s.redirect_list_entries)},
      {"config_redirect_list_unmatched", number(s.redirect_list_unmatched)},
      {"config_linked_servers", number(s.linked_servers)},
      {"config_linked_server_redirect_targets", number(s.linked_server_redirect_targets)},
      {"config_linked_server_auto_reconnect", number(s.linked_server_auto_reconnect)},
      {"config_default_ban_timeout_secs", number(s.default_ban_timeout_secs)},
  };
  for (const auto& [key, value] : lines) out << key << '=' << value << '\n';
  for (const std::string& warning : s.warnings) out << "config_warning=" << warning << '\n';
}

std::string line_list(const std::vector<std::uint64_t>& lines) {
  std::string text = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(lines[i]);
  }
  return text + "]";
}

void write_import_applied_report(std::ostream& out, const ImportApplyOutcome& outcome) {
  out << "applied=true\n"
      << "imported_users=" << outcome.imported_users << '\n'
      << "imported_bans=" << outcome.imported_bans << '\n'
      << "unusable_password_lines=" << line_list(outcome.unusable_password_lines) << '\n'
      << "backup_file=" << outcome.backup_file << '\n'
      << "enabled_two_byte_usernames=" << true_or_false(outcome.two_byte_user_names_enabled) << '\n';
}

std::string report_error_document(const FaceNapImportError& error) {
  json::Writer writer;
  error_document(error).write(writer);
  auto text = writer.finish();
  // Every text here is the import's own or valid UTF-8 from a decoded file; a path that is not
  // UTF-8 is the one way to fail, and then the error id alone is still worth reporting.
  if (!text) return R"({"error":")" + facenap::import_error_id(error) + R"(","stage":"import-facenap"})";
  return std::move(*text);
}

}  // namespace korvane::facenap_import
