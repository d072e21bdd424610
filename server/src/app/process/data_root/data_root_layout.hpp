#pragma once
// The data root's layout: removes manifests of an older layout, refuses main-database files
// that the server would not have left (links, extra hard links, sidecars without their
// database), and creates "backups", "logs" and "state". Run by the data-root preparation while
// the lock is held; blocking file-system work.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/process/data_root/data_root_error.hpp"

namespace korvane::lib {

inline constexpr std::string_view kMainDatabaseFileName = "main.sqlite";

// Gives the canonical data root back once its layout is what the server expects.
[[nodiscard]] std::expected<std::filesystem::path, DataRootError> ensure_data_root_layout(
    const std::filesystem::path& data_root);

// The entry must be a regular file (not a link) with exactly one hard link.
[[nodiscard]] std::expected<void, DataRootError> validate_runtime_file(const std::filesystem::path& path);

// True when the data root's main.sqlite is a regular file, through a link or not; any error
// counts as false.
bool data_root_has_main_database(const std::filesystem::path& data_root);

// Those of the database file and its "-wal", "-shm" and "-journal" siblings that exist, in that
// order; the first error other than "not found".
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::error_code> existing_database_files(
    const std::filesystem::path& database);

// "layout.json", or a name of 13 bytes or more that begins ".layout." and ends ".tmp".
bool is_legacy_manifest_name(std::string_view name);
// Whether a file of that name with that content is a manifest of the older layout.
bool is_legacy_layout_manifest(std::string_view name, std::string_view content);

}  // namespace korvane::lib
