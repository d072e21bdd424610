#include "app/import/staged/staged_request_file.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "base/json/record_reader.hpp"

namespace korvane::staged_import {
namespace {

namespace fs = std::filesystem;
using Kind = facenap_review::AdminImportErrorKind;

}  // namespace

AdminImportError error_with_cause(Kind kind, std::string cause) {
  AdminImportError error = AdminImportError::of(kind);
  error.cause = std::move(cause);
  return error;
}

fs::path staged_import_request_path(const fs::path& data_root) {
  return data_root / backup_restore::kStateDirName / kStagedRequestName;
}

fs::path staged_import_request_temporary_path(const fs::path& data_root) {
  return data_root / backup_restore::kStateDirName / kStagedRequestTemporaryName;
}

std::expected<void, std::error_code> write_request_file(const fs::path& data_root, std::string_view bytes,
                                                        const backup_restore::AtomicWriteSteps& steps) {
  std::error_code error;
  fs::create_directories(data_root / backup_restore::kStateDirName, error);
  if (error) return std::unexpected(error);
  return backup_restore::write_owner_only_file_atomically(staged_import_request_path(data_root),
                                                          staged_import_request_temporary_path(data_root), bytes,
                                                          steps);
}

std::expected<std::optional<RestartRequest>, AdminImportError> take_staged_import_request(const fs::path& data_root) {
  const fs::path path = staged_import_request_path(data_root);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error == std::errc::no_such_file_or_directory || (!error && status.type() == fs::file_type::not_found)) {
    return std::nullopt;
  }
  if (error) return std::unexpected(error_with_cause(Kind::RequestIo, error.message()));
  if (status.type() != fs::file_type::regular) {
    return std::unexpected(error_with_cause(Kind::RequestIo, "the request is not a regular file"));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::unexpected(error_with_cause(Kind::RequestIo, "the request cannot be opened"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(error_with_cause(Kind::RequestIo, "the request cannot be read"));
  in.close();
  // Removed before it is parsed: a request that fails is not tried again at every start.
  if (!fs::remove(path, error) || error) {
    return std::unexpected(error_with_cause(Kind::RequestIo, error ? error.message() : "the request vanished"));
  }
  auto request = json::read_stored<RestartRequest>(text);
  if (!request) return std::unexpected(error_with_cause(Kind::RequestFormat, request.error().text()));
  if (request->version != import_review::kStagedRequestVersion) {
    return std::unexpected(error_with_cause(Kind::RequestFormat, "version " + std::to_string(request->version)));
  }
  return std::move(*request);
}

}  // namespace korvane::staged_import
