#pragma once
// The staged import request's file under the data root's state folder: written whole to a
// temporary sibling that only its owner can read (it holds the installation's files and the
// prepared passwords, both sealed), flushed to disk and only then renamed over the request, so that a crash
// leaves either the old request or the complete new one; and taken back at the next start,
// where it is removed before it is parsed, so that a request that fails cannot fail every
// start after it. Blocking (file system).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/facenap_import/review/staged_request_records.hpp"
#include "app/import/review/admin_import_error.hpp"

namespace korvane::staged_import {

using facenap_review::AdminImportError;
using import_review::RestartRequest;

inline constexpr std::string_view kStagedRequestName = "facenap-import-request.json";
inline constexpr std::string_view kStagedRequestTemporaryName = "facenap-import-request.json.tmp";

// An admin import error of the kind, carrying the cause's text for the logs.
AdminImportError error_with_cause(facenap_review::AdminImportErrorKind kind, std::string cause);

// <data root>/state/facenap-import-request.json
std::filesystem::path staged_import_request_path(const std::filesystem::path& data_root);
// The same with the extension "json.tmp".
std::filesystem::path staged_import_request_temporary_path(const std::filesystem::path& data_root);

// Writes `bytes` as the request of the data root (creating the state folder when it is not
// there), mode 0600. On a failure the temporary file is removed and an earlier request is left
// as it was; the error is the failed step's.
[[nodiscard]] std::expected<void, std::error_code> write_request_file(
    const std::filesystem::path& data_root, std::string_view bytes,
    const backup_restore::AtomicWriteSteps& steps = backup_restore::real_atomic_write_steps());

// None when no request is staged. Otherwise the request read, removed and parsed: "request-io"
// when it cannot be read or removed (it then stays for the next start), "request-format" when it
// is not a request of version 3 (it is gone then).
[[nodiscard]] std::expected<std::optional<RestartRequest>, AdminImportError> take_staged_import_request(
    const std::filesystem::path& data_root);

}  // namespace korvane::staged_import
