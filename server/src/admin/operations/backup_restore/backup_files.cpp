#include "admin/operations/backup_restore/backup_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvane::backup_restore {

namespace {

std::error_code last_errno() { return std::error_code(errno, std::generic_category()); }

[[nodiscard]] std::expected<void, std::error_code> remove_if_present(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);  // false without error when nothing was there
  if (error) return std::unexpected(error);
  return {};
}

template <std::size_t N>
[[nodiscard]] std::expected<void, std::error_code> remove_all_of(
    const std::array<fs::path, N>& paths) {
  for (const auto& path : paths) {
    if (auto removed = remove_if_present(path); !removed) return removed;
  }
  return {};
}

[[nodiscard]] std::expected<void, std::error_code> sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_errno());
  const int synced = ::fsync(fd);
  const std::error_code error = synced != 0 ? last_errno() : std::error_code();
  ::close(fd);
  if (error) return std::unexpected(error);
  return {};
}

fs::path folder_of(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  std::string raw = path.native();
  raw.append(suffix);
  return fs::path(std::move(raw));
}

std::array<fs::path, 3> database_family(const fs::path& path) {
  return {path, with_suffix(path, kWalSuffix), with_suffix(path, kShmSuffix)};
}

std::expected<void, std::error_code> remove_database_family(const fs::path& path) {
  return remove_all_of(database_family(path));
}

std::expected<void, std::error_code> remove_database_family_with_journal(const fs::path& path) {
  if (auto removed = remove_database_family(path); !removed) return removed;
  return remove_if_present(with_suffix(path, kJournalSuffix));
}

std::expected<void, std::error_code> remove_sidecars(const fs::path& path) {
  return remove_all_of(std::array{with_suffix(path, kWalSuffix), with_suffix(path, kShmSuffix)});
}

std::expected<void, std::error_code> remove_sidecars_with_journal(const fs::path& path) {
  if (auto removed = remove_sidecars(path); !removed) return removed;
  return remove_if_present(with_suffix(path, kJournalSuffix));
}

std::expected<std::vector<fs::path>, std::error_code> list_database_files(const fs::path& path) {
  std::vector<fs::path> present;
  for (const std::string_view suffix : {std::string_view(), kWalSuffix, kShmSuffix, kJournalSuffix}) {
    fs::path member = with_suffix(path, suffix);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(member, error);
    if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error);
    if (!error && fs::exists(status)) present.push_back(std::move(member));
  }
  return present;
}

void discard_database_family(const fs::path& path) {
  for (const auto& member : database_family(path)) {
    std::error_code ignored;
    fs::remove(member, ignored);
  }
}

fs::path generation_manifest_path(const fs::path& backups_dir, std::string_view file_name) {
  std::string name(file_name);
  name += ".json";
  return backups_dir / name;
}

fs::path pending_restore_path(const fs::path& data_root) {
  return data_root / kStateDirName / kPendingRestoreName;
}

std::expected<void, std::error_code> sync_file(const fs::path& path) {
  return sync_path(path, O_RDONLY);
}

std::expected<void, std::error_code> sync_directory(const fs::path& dir) {
  return sync_path(dir, O_RDONLY | O_DIRECTORY);
}

AtomicWriteSteps real_atomic_write_steps() {
  AtomicWriteSteps steps;
  steps.create = [](const fs::path& tmp, unsigned mode, bool exact) -> std::expected<int, std::error_code> {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(last_errno());
    // O_TRUNC keeps the bits of a file that was already there.
    if (exact && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      const auto error = last_errno();
      ::close(fd);
      return std::unexpected(error);
    }
    return fd;
  };
  steps.write_all = [](int fd, std::string_view bytes) -> std::error_code {
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_errno();
      }
      written += static_cast<std::size_t>(n);
    }
    return {};
  };
  steps.flush = [](int fd) -> std::error_code {
    while (::fsync(fd) != 0) {
      if (errno != EINTR) return last_errno();
    }
    return {};
  };
  steps.close = [](int fd) -> std::error_code { return ::close(fd) != 0 ? last_errno() : std::error_code(); };
  steps.rename = [](const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    return error;
  };
  steps.sync_directory = [](const fs::path& dir) { return sync_directory(dir); };
  return steps;
}

namespace {

std::expected<void, std::error_code> write_atomically_with(const fs::path& target, const fs::path& tmp,
                                                           std::string_view bytes, unsigned mode, bool exact,
                                                           const AtomicWriteSteps& steps) {
  auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(error);
  };
  const auto fd = steps.create(tmp, mode, exact);
  if (!fd) return fail(fd.error());
  std::error_code error = steps.write_all(*fd, bytes);
  if (!error) error = steps.flush(*fd);
  if (error) {
    (void)steps.close(*fd);
    return fail(error);
  }
  if (error = steps.close(*fd); error) return fail(error);
  if (error = steps.rename(tmp, target); error) return fail(error);
  return steps.sync_directory(folder_of(target));
}

}  // namespace

std::expected<void, std::error_code> write_file_atomically(const fs::path& target, const fs::path& tmp,
                                                           std::string_view bytes) {
  return write_atomically_with(target, tmp, bytes, 0666, false, real_atomic_write_steps());
}

std::expected<void, std::error_code> write_owner_only_file_atomically(const fs::path& target, const fs::path& tmp,
                                                                      std::string_view bytes,
                                                                      const AtomicWriteSteps& steps) {
  return write_atomically_with(target, tmp, bytes, 0600, true, steps);
}

bool is_plain_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

bool path_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

}  // namespace korvane::backup_restore
