#include "app/import/apply/reviewed_import.hpp"

#include <utility>

#include "admin/operations/backup_restore/generation.hpp"
#include "app/import/apply/import_summary_document.hpp"
#include "app/import/import_apply_step.hpp"
#include "app/import/import_settings_apply.hpp"
#include "app/import/import_staging.hpp"
#include "base/security/application_secret.hpp"

namespace korvane::import_apply {
namespace {

using facenap::FaceNapImportError;
using facenap::FaceNapImportErrorKind;
using facenap_review::AdminImportErrorKind;

AdminImportError changed() { return AdminImportError::of(AdminImportErrorKind::Changed); }

void add_users(const PreparedImport& prepared, const PreparedPasswords& passwords, ImportWriteSet& set,
               bool& missing_password) {
  const auto& file = *prepared.selection.users;
  const auto& screening = *prepared.users;
  std::vector<facenap_import::ImportPreviewUser> rows;
  std::vector<std::size_t> selected;
  rows.reserve(screening.accepted.size());
  for (const std::size_t position : screening.accepted) {
    if (position >= file.users.size()) {
      missing_password = true;
      return;
    }
    const facenap::FaceNapUserRecord& user = file.users[position];
    const auto password = passwords.find(user.line);
    if (password == passwords.end()) {
      missing_password = true;
      return;
    }
    facenap_import::ImportPreviewUser row;
    row.row_id = std::to_string(user.line);
    row.name = std::string(file.name_of(user));
    row.level = user.level;
    row.balance = user.points();
    row.downloads = static_cast<std::int64_t>(user.downloads);
    row.uploads = static_cast<std::int64_t>(user.uploads);
    row.last_seen = static_cast<std::int64_t>(user.last_seen);
    row.last_ipv4 = facenap_import::stored_ipv4(user.last_ip);
    row.state_bits = user.state_bits;
    // A Leech whose leech records the settings do not keep comes in without its activity.
    if (!screening.leech_lines.contains(user.line)) set.plan.activity.insert(row.row_id);
    set.credentials.insert_or_assign(row.row_id,
                                     facenap_import::ImportCredential{password->second.text, password->second.hash});
    selected.push_back(rows.size());
    rows.push_back(std::move(row));
  }
  // The stored accounts met, in name-key order, as the writer finds them overwritten.
  for (const auto& [key, met] : screening.met_accounts) set.plan.expected_overwritten_accounts.push_back(met.name);
  set.preview.users = std::move(rows);
  set.plan.selected_users = std::move(selected);
}

void add_links(const PreparedImport& prepared, ImportWriteSet& set) {
  const auto& servers = *prepared.selection.servers;
  std::vector<facenap_import::ImportLinkRecord> links;
  links.reserve(prepared.links->rows.size());
  for (const auto& planned : prepared.links->rows) {
    if (planned.server >= servers.size()) continue;
    const auto row = facenap_import::linked_server_row(servers[planned.server]);
    facenap_import::ImportLinkRecord link;
    link.host = row.hostname;
    link.port = row.port;
    link.password = row.password;
    link.remote_password = row.remote_password;
    link.lan_override_ip = row.lan_override_ip;
    link.comment = row.comment;
    link.reconnect_seconds = row.reconnect_seconds;
    link.enabled = row.enabled;
    link.auth_mode = row.authentication;
    link.compression_mode = row.compression_mode;
    link.auto_reconnect = row.auto_reconnect;
    link.redirect_target = planned.redirect_target;
    // The network build a linked server gets when nobody chose one.
    link.build_19 = true;
    links.push_back(std::move(link));
  }
  set.plan.links = std::move(links);
  set.plan.expected_replaced_links = prepared.links->overwritten;
}

AdminImportError write_failure(const facenap_import::ImportApplyError& error) {
  using facenap_import::ImportApplyErrorKind;
  switch (error.kind) {
    case ImportApplyErrorKind::PreviewStale: return changed();
    case ImportApplyErrorKind::TargetNotEmpty:
    case ImportApplyErrorKind::Store:
      if (error.store) return admin_store_error(*error.store);
      break;
    case ImportApplyErrorKind::LinkedServer:
      if (error.linked) {
        return AdminImportError::of_import(
            FaceNapImportError::of(FaceNapImportErrorKind::LinkSettings, std::string(error.linked->message())));
      }
      break;
  }
  return AdminImportError::of_import(FaceNapImportError::of(FaceNapImportErrorKind::Persistence));
}

}  // namespace

std::expected<PreparedImport, AdminImportError> prepare_confirmed_import(const ReviewedFiles& reviewed,
                                                                         const db::MainDatabase& database,
                                                                         const import_review::ConfirmedPreview& confirmed) {
  auto selection = facenap_review::load_selected_facenap_source(reviewed.files, reviewed.targets, reviewed.channels);
  if (!selection) return std::unexpected(std::move(selection.error()));
  auto prepared = import_preparation::prepare_facenap_import(std::move(*selection), database);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (import_preparation::build_preview_summary(*prepared) != confirmed) return std::unexpected(changed());
  return std::move(*prepared);
}

std::expected<ImportWriteSet, AdminImportError> build_import_write_set(const PreparedImport& prepared,
                                                                       const PreparedPasswords& passwords) {
  ImportWriteSet set;
  if (prepared.users && prepared.selection.users) {
    bool missing_password = false;
    add_users(prepared, passwords, set, missing_password);
    if (missing_password) return std::unexpected(changed());
  }
  if (prepared.overwritten_bans && prepared.selection.bans) {
    set.preview.bans = facenap_import::imported_ban_rows(*prepared.selection.bans);
    set.plan.apply_bans = true;
    set.plan.expected_replaced_bans = *prepared.overwritten_bans;
  }
  if (prepared.links && prepared.selection.servers) add_links(prepared, set);
  return set;
}

std::expected<void, AdminImportError> write_reviewed_import(const db::MainDatabase& database,
                                                            const security::ApplicationKey& key,
                                                            const PreparedImport& prepared,
                                                            const PreparedPasswords& passwords, std::string_view summary,
                                                            std::string_view actor) {
  auto set = build_import_write_set(prepared, passwords);
  if (!set) return std::unexpected(std::move(set.error()));
  // One transaction; the bans index learns of the change once it has committed.
  auto written =
      facenap_import::import_apply_step(database, key, set->preview, set->plan, set->credentials, summary, actor);
  if (!written) return std::unexpected(write_failure(written.error()));
  return {};
}

std::expected<AppliedImport, AdminImportError> apply_reviewed_import(const ReviewedFiles& reviewed,
                                                                     const db::MainDatabase& database,
                                                                     const PreparedPasswords& passwords,
                                                                     const std::filesystem::path& data_root,
                                                                     const import_review::ConfirmedPreview& confirmed,
                                                                     std::string_view actor) {
  if (facenap_review::targets_need_restart(reviewed.targets)) {
    return std::unexpected(AdminImportError::of(AdminImportErrorKind::RestartRequired));
  }
  auto prepared = prepare_confirmed_import(reviewed, database, confirmed);
  if (!prepared) return std::unexpected(std::move(prepared.error()));

  const auto context = backup_restore::build_backup_context(database, data_root, nullptr);
  auto manifest = backup_restore::create_generation(context, backup_restore::kLabelPreImport);
  if (!manifest) {
    return std::unexpected(AdminImportError::of_import(
        FaceNapImportError::of(FaceNapImportErrorKind::Backup, std::string(manifest.error().message()))));
  }
  AppliedImport applied{manifest->database_file, {}};
  auto summary = build_import_summary(*prepared, applied.backup_file);
  if (!summary) return std::unexpected(std::move(summary.error()));
  applied.summary = std::move(*summary);

  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(admin_store_error(key.error()));
  if (auto written = write_reviewed_import(database, *key, *prepared, passwords, applied.summary, actor); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return applied;
}

}  // namespace korvane::import_apply
