#include "app/process/data_root/data_root_layout.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/json/record.hpp"
#include "base/json/record_reader.hpp"
#include "unique_fd.hpp"
#include "utf8.hpp"

namespace korvane::lib {
namespace {

constexpr std::string_view kRuntimeFileRecovery = "replace the entry with the Korvane-owned regular file";
constexpr std::string_view kSidecarRecovery = "move the leftover file aside; its main.sqlite is not in this data root";
constexpr std::array<std::string_view, 3> kSidecarSuffixes = {"-journal", "-wal", "-shm"};
// "languages" is where an operator puts a protocol language file; made here so that saving the
// console's template into it needs no folder made by hand first.
constexpr std::array<std::string_view, 4> kLayoutDirectories = {"backups", "logs", "state", "languages"};

// The manifest an older layout left in the data root; only whether it reads matters.
struct LegacyLayoutManifest {
  std::uint32_t schema_version = 0;
  std::uint32_t layout_version = 0;
  std::string initialization_token;
};

constexpr std::array kManifestFields = {
    json::field<&LegacyLayoutManifest::schema_version>("schema_version"),
    json::field<&LegacyLayoutManifest::layout_version>("layout_version"),
    json::field<&LegacyLayoutManifest::initialization_token>("initialization_token"),
};
constexpr json::RecordSpec kManifestSpec{"LegacyLayoutManifest", json::UnknownKeys::refuse, kManifestFields};

[[maybe_unused]] const json::RecordSpec& record_spec(const LegacyLayoutManifest*) { return kManifestSpec; }

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

DataRootError entry_error(std::string_view stage, const std::filesystem::path& path, std::string_view source) {
  return DataRootError{path, std::string(stage), std::string(kRuntimeFileRecovery), std::string(source)};
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(last_error());
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

// Phase 1: the manifests of an older layout are removed; anything that does not read as one
// stays, unreported.
[[nodiscard]] std::expected<void, DataRootError> remove_legacy_manifests(const std::filesystem::path& root) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(root.c_str()));
  if (!dir) return std::unexpected(io_data_root_error(kStageReadDataRoot, root, last_error()));
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(io_data_root_error(kStageReadDataRoot, root, last_error()));
      return {};
    }
    const std::string_view name = entry->d_name;
    if (!encoding::is_valid_utf8(name) || !is_legacy_manifest_name(name)) continue;
    const std::filesystem::path path = root / name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      return std::unexpected(io_data_root_error(kStageReadLegacyManifest, path, last_error()));
    }
    if (!S_ISREG(status.st_mode)) continue;
    auto content = read_whole_file(path);
    if (!content) return std::unexpected(io_data_root_error(kStageReadLegacyManifest, path, content.error()));
    if (!is_legacy_layout_manifest(name, *content)) continue;
    if (::unlink(path.c_str()) != 0) {
      return std::unexpected(io_data_root_error(kStageRemoveLegacyManifest, path, last_error()));
    }
  }
}

// Phase 2: main.sqlite and its sidecars.
[[nodiscard]] std::expected<void, DataRootError> check_main_database_files(const std::filesystem::path& root) {
  const std::filesystem::path database = root / kMainDatabaseFileName;
  struct stat status {};
  bool present = false;
  if (::lstat(database.c_str(), &status) == 0) {
    if (auto valid = validate_runtime_file(database); !valid) return valid;
    present = true;
  } else if (errno != ENOENT) {
    return std::unexpected(io_data_root_error(kStageValidateMainDatabase, database, last_error()));
  }
  for (std::string_view suffix : kSidecarSuffixes) {
    const std::filesystem::path sidecar = database.native() + std::string(suffix);
    if (::lstat(sidecar.c_str(), &status) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(io_data_root_error(kStageValidateMainDatabase, sidecar, last_error()));
    }
    if (!present) {
      return std::unexpected(DataRootError{sidecar, std::string(kStageValidateMainDatabase),
                                           std::string(kSidecarRecovery),
                                           "main.sqlite sidecar exists without main.sqlite"});
    }
    if (auto valid = validate_runtime_file(sidecar); !valid) return valid;
  }
  return {};
}

// Phase 3: the working directories; an existing directory, or a link to one, is kept.
[[nodiscard]] std::expected<void, DataRootError> create_layout_directories(const std::filesystem::path& root) {
  for (std::string_view name : kLayoutDirectories) {
    const std::filesystem::path path = root / name;
    if (::mkdir(path.c_str(), 0777) == 0) continue;
    const std::error_code error = last_error();
    struct stat status {};
    if (error.value() == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
    return std::unexpected(io_data_root_error(kStageCreateLayoutDirectory, path, error));
  }
  return {};
}

}  // namespace

bool is_legacy_manifest_name(std::string_view name) {
  if (name == "layout.json") return true;
  return name.size() >= 13 && name.starts_with(".layout.") && name.ends_with(".tmp");
}

bool is_legacy_layout_manifest(std::string_view name, std::string_view content) {
  if (name != "layout.json" && content.empty()) return true;
  return json::read_stored<LegacyLayoutManifest>(content).has_value();
}

std::expected<std::filesystem::path, DataRootError> ensure_data_root_layout(const std::filesystem::path& data_root) {
  if (auto done = remove_legacy_manifests(data_root); !done) return std::unexpected(std::move(done.error()));
  if (auto done = check_main_database_files(data_root); !done) return std::unexpected(std::move(done.error()));
  if (auto done = create_layout_directories(data_root); !done) return std::unexpected(std::move(done.error()));
  return data_root;
}

std::expected<void, DataRootError> validate_runtime_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return std::unexpected(io_data_root_error(kStageValidateRuntimeFile, path, last_error()));
  }
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(entry_error(kStageValidateRuntimeFile, path, "runtime-owned entry must be a regular non-link file"));
  }
  // O_NOFOLLOW: a link swapped in since the lstat is refused rather than followed.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(io_data_root_error(kStageValidateRuntimeFile, path, last_error()));
  if (::fstat(fd.get(), &status) != 0) {
    return std::unexpected(io_data_root_error(kStageValidateRuntimeFile, path, last_error()));
  }
  if (status.st_nlink != 1) {
    return std::unexpected(
        entry_error(kStageValidateRuntimeFile, path, "runtime-owned entry must have one regular non-reparse identity"));
  }
  return {};
}

bool data_root_has_main_database(const std::filesystem::path& data_root) {
  struct stat status {};
  const std::filesystem::path database = data_root / kMainDatabaseFileName;
  return ::stat(database.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::expected<std::vector<std::filesystem::path>, std::error_code> existing_database_files(
    const std::filesystem::path& database) {
  std::vector<std::filesystem::path> found;
  for (std::string_view suffix : {std::string_view(), std::string_view("-wal"), std::string_view("-shm"),
                                  std::string_view("-journal")}) {
    std::filesystem::path path = database.native() + std::string(suffix);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
      found.push_back(std::move(path));
    } else if (errno != ENOENT) {
      return std::unexpected(last_error());
    }
  }
  return found;
}

}  // namespace korvane::lib
