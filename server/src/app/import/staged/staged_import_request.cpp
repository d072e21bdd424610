#include "app/import/staged/staged_import_request.hpp"

#include <utility>

#include "admin/operations/facenap_import/review/staged_request_records.hpp"
#include "app/import/import_target_checks.hpp"
#include "app/import/staged/staged_request_file.hpp"
#include "base/json/record_reader.hpp"
#include "base/security/sealed_text.hpp"

namespace korvane::staged_import {
namespace {

using Kind = facenap_review::AdminImportErrorKind;

// A sealed value of the request opened under `key`; "request-format" naming what it was when it
// does not open.
std::expected<protocol::SecretBytes, AdminImportError> open_staged_value(const security::ApplicationKey& key,
                                                                         std::string_view sealed,
                                                                         std::string_view what) {
  auto opened = security::unseal_base64(key, sealed);
  if (!opened) {
    return std::unexpected(error_with_cause(Kind::RequestFormat, std::string(what) + " does not open: " +
                                                                     std::string(security::to_string(opened.error()))));
  }
  return std::move(*opened);
}

}  // namespace

std::expected<void, AdminImportError> write_staged_import_request(
    const std::filesystem::path& data_root, const db::MainDatabase& database,
    const facenap_review::FaceNapSelection& selection, const import_apply::PreparedPasswords& passwords,
    const import_review::ConfirmedPreview& confirmed, std::string_view actor,
    const backup_restore::AtomicWriteSteps& steps) {
  if (auto pending = facenap_import::check_pending_restore_location(data_root); !pending) {
    return std::unexpected(AdminImportError::of_import(std::move(pending.error())));
  }
  if (auto rollback = facenap_import::check_restore_rollback_copy(data_root); !rollback) {
    return std::unexpected(AdminImportError::of_import(std::move(rollback.error())));
  }
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(import_apply::admin_store_error(key.error()));

  import_review::RestartRequest request;
  request.targets = selection.targets;
  request.channels = selection.channel_choice;
  for (const auto& [name, bytes] : selection.used_files) {
    auto sealed = security::seal_base64(*key, bytes);
    if (!sealed) return std::unexpected(import_apply::admin_store_error(sealed.error()));
    request.files.emplace(name, std::move(*sealed));
  }
  for (const auto& [line, password] : passwords) {
    auto sealed = security::seal_base64(*key, password.text.expose().view());
    if (!sealed) return std::unexpected(import_apply::admin_store_error(sealed.error()));
    request.passwords.by_line.emplace(line, import_review::StagedPassword{std::move(*sealed), password.hash});
  }
  request.confirmed = confirmed;
  request.actor = std::string(actor);

  auto text = json::write_json(request);
  if (!text) return std::unexpected(error_with_cause(Kind::RequestFormat, "the request cannot be written as JSON"));
  if (auto written = write_request_file(data_root, *text, steps); !written) {
    return std::unexpected(error_with_cause(Kind::RequestIo, written.error().message()));
  }
  return {};
}

std::expected<import_apply::PreparedPasswords, AdminImportError> open_staged_passwords(
    const import_review::StagedPasswords& staged, const security::ApplicationKey& key) {
  import_apply::PreparedPasswords passwords;
  for (const auto& [line, entry] : staged.by_line) {
    auto opened = open_staged_value(key, entry.stored, "a staged password");
    if (!opened) return std::unexpected(std::move(opened.error()));
    passwords.emplace(line, import_apply::PreparedPassword{std::move(*opened), entry.hash});
  }
  return passwords;
}

std::expected<facenap::ImportFileMap, AdminImportError> open_staged_files(
    const std::map<std::string, std::string>& staged, const security::ApplicationKey& key) {
  facenap::ImportFileMap files;
  for (const auto& [name, sealed] : staged) {
    auto opened = open_staged_value(key, sealed, "the staged file " + name);
    if (!opened) return std::unexpected(std::move(opened.error()));
    files.emplace(name, opened->expose().to_string());
  }
  return files;
}

}  // namespace korvane::staged_import
