#pragma once
// DataRootDirectory: the data root resolved once to its canonical path and opened there without
// following a link, so that the ownership check and the lock see the same directory even if a
// link in the given path is swapped meanwhile. Used by the data-root checks, lock and preparation.

#include <expected>
#include <filesystem>
#include <system_error>

#include "unique_fd.hpp"

namespace korvane::lib {

using os_file::UniqueFd;

struct DataRootDirectory {
  std::filesystem::path canonical;  // absolute, every symbolic link resolved
  UniqueFd fd;                      // the directory itself (O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
};

// The canonical path of `path` (realpath), or the error of the resolution.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> canonicalize_data_root(
    const std::filesystem::path& path);

// Opens the canonical directory without following a final link; ENOTDIR, ELOOP or another error
// when it is not (or no longer) a directory there.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_canonical_directory(
    const std::filesystem::path& canonical);

}  // namespace korvane::lib
