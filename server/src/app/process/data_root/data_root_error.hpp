#pragma once
// DataRootError: how every check of the data root reports its failure (the stage that failed,
// the path concerned, a recovery hint and the cause), its one-line JSON form on standard error,
// and the owner and mode check. Used by the data-root preparation and the sub-commands.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/process/data_root/data_root_directory.hpp"

namespace korvane::lib {

// Stage names, fixed per check.
inline constexpr std::string_view kStageValidateDataRoot = "validate-data-root";
inline constexpr std::string_view kStageCreateDataRoot = "create-data-root";
inline constexpr std::string_view kStageValidateOwner = "validate-data-root-owner";
inline constexpr std::string_view kStageValidatePermissions = "validate-data-root-permissions";
inline constexpr std::string_view kStageAcquireLock = "acquire-data-root-lock";
inline constexpr std::string_view kStageReadDataRoot = "read-data-root";
inline constexpr std::string_view kStageReadLegacyManifest = "read-legacy-manifest";
inline constexpr std::string_view kStageRemoveLegacyManifest = "remove-legacy-manifest";
inline constexpr std::string_view kStageValidateMainDatabase = "validate-main-database";
inline constexpr std::string_view kStageValidateRuntimeFile = "validate-runtime-file";
inline constexpr std::string_view kStageCreateLayoutDirectory = "create-layout-directory";
inline constexpr std::string_view kStageOpenMainDatabase = "open-main-database";
inline constexpr std::string_view kStageCheckSwapFiles = "check-swap-files";

inline constexpr std::string_view kIoRecovery = "correct the path or permissions and retry";

struct DataRootError {
  std::filesystem::path path;  // the file or directory the failed check was about
  std::string stage;
  std::string recovery;
  std::string source;

  friend bool operator==(const DataRootError&, const DataRootError&) = default;
};

// A plain operating-system failure: the I/O recovery hint and the error's text as the source.
DataRootError io_data_root_error(std::string_view stage, const std::filesystem::path& path,
                                 const std::error_code& error);

// {"stage":…,"path":…,"recovery":…,"source":…} without the line feed; for a path that is not
// UTF-8 the serialize-error object instead.
std::string data_root_error_line(const DataRootError& error);

// Writes the line to standard error and returns the exit code 1.
int print_data_root_error(const DataRootError& error);

// The directory must belong to the effective user and be closed to group and others. `given`
// is the path as the operator wrote it, which the records name.
[[nodiscard]] std::expected<void, DataRootError> validate_data_root_permissions(
    const DataRootDirectory& directory, const std::filesystem::path& given);

}  // namespace korvane::lib
