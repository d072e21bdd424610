#include "app/runtime/share_temp/stale_share_temp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <expected>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/os_error/os_error_text.hpp"
#include "file_lock.hpp"
#include "unique_fd.hpp"
#include "hex_digits.hpp"
#include "rt/runtime/thread_name.hpp"
#include "app/runtime/share_temp/share_temp_root.hpp"

namespace korvane::runtime_bootstrap::share_temp {
namespace {

using os_file::UniqueFd;

constexpr std::string_view kWarningPrefix = "KORVANE_SHARE_TEMP_STALE_CLEANUP_WARNING operation=";
constexpr std::string_view kCleanupThreadName = "korvane-temp-cleanup";
constexpr std::array<std::string_view, 2> kDatabaseStems = {"shares.sqlite", "operations.sqlite"};
constexpr std::array<std::string_view, 3> kDatabaseSuffixes = {"-journal", "-wal", "-shm"};

// What one process directory came to. Vanished counts under no counter.
enum class Outcome { removed, in_use, legacy_kept, unknown_kept, vanished };

struct Warning {
  std::string_view operation;
  std::string directory;  // the entry's name, or "-" for the root's own operations
  std::string error;
};

void write_line(std::ostream& out, std::string line) {
  line.push_back('\n');
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

void report(std::ostream& out, const Warning& warning, StaleTempCleanupSummary& summary) {
  write_line(out, fmt::format("{}{} directory={} error={}", kWarningPrefix, warning.operation, warning.directory,
                              warning.error));
  ++summary.warning_count;
}

std::string error_text(const std::error_code& error) { return os_error::os_error_text(error); }
std::string errno_text() { return os_error::os_error_text(errno); }

std::expected<Outcome, Warning> delete_stale_directory(const std::filesystem::path& directory,
                                                       const std::string& name) {
  auto warn = [&name](std::string_view operation, std::string error) {
    return std::unexpected(Warning{operation, name, std::move(error)});
  };
  enum class LockFile { absent, regular, other } lock_file = LockFile::absent;
  std::vector<std::filesystem::path> database_files;
  bool unknown_files = false;

  std::error_code error;
  std::filesystem::directory_iterator entry(directory, error);
  if (error == std::errc::no_such_file_or_directory) return Outcome::vanished;
  if (error) return warn("read-directory", error_text(error));
  for (; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string file = entry->path().filename().string();
    if (file == kDirectoryLockFileName) {
      const auto status = entry->symlink_status(error);
      if (error) return warn("inspect-lock", error_text(error));
      lock_file = std::filesystem::is_regular_file(status) ? LockFile::regular : LockFile::other;
    } else if (is_known_database_file(file)) {
      database_files.push_back(entry->path());
    } else {
      unknown_files = true;
    }
  }
  if (error) return warn("read-directory", error_text(error));

  if (lock_file == LockFile::absent) return Outcome::legacy_kept;
  if (lock_file == LockFile::other) return Outcome::unknown_kept;

  const std::filesystem::path lock_path = directory / kDirectoryLockFileName;
  {
    UniqueFd lock(::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock) {
      if (errno == ENOENT) return Outcome::vanished;
      return warn("open-lock", errno_text());
    }
    if (os_file::flock_retrying(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return Outcome::in_use;
      return warn("lock", errno_text());
    }
    // Closing the descriptor at the end of this block releases the lock again: from here on the
    // guard alone keeps starting processes away.
  }

  std::string first_failure;
  for (const auto& file : database_files) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT && first_failure.empty()) first_failure = errno_text();
  }
  if (!first_failure.empty()) return warn("remove-file", std::move(first_failure));
  if (unknown_files) return Outcome::unknown_kept;
  if (::unlink(lock_path.c_str()) != 0) return warn("remove-lock", errno_text());
  if (::rmdir(directory.c_str()) != 0) return warn("remove-directory", errno_text());
  return Outcome::removed;
}

// Step 1 of the pass: the root must be a private directory. None when it does not exist.
std::expected<bool, std::string> inspect_root(const std::filesystem::path& root) {
  struct stat status {};
  if (::lstat(root.c_str(), &status) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(errno_text());
  }
  if (!S_ISDIR(status.st_mode)) return std::unexpected(std::string("not a plain directory"));
  if (auto verified = verify_private_directory(root); !verified) return std::unexpected(verified.error().text);
  return true;
}

void count(StaleTempCleanupSummary& summary, Outcome outcome, const std::string& name, std::ostream& out) {
  switch (outcome) {
    case Outcome::removed: ++summary.removed; break;
    case Outcome::in_use: ++summary.in_use; break;
    case Outcome::legacy_kept: ++summary.legacy_kept; break;
    case Outcome::unknown_kept:
      ++summary.unknown_kept;
      write_line(out, "KORVANE_SHARE_TEMP_STALE_KEPT reason=unknown-files directory=" + name);
      break;
    case Outcome::vanished: break;
  }
}

}  // namespace

bool is_canonical_uuid_text(std::string_view name) {
  if (name.size() != 36) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (encoding::hex_digit_value(c, encoding::HexLetters::lower_case) < 0) {
      return false;
    }
  }
  return true;
}

bool is_known_database_file(std::string_view name) {
  for (const std::string_view stem : kDatabaseStems) {
    if (!name.starts_with(stem)) continue;
    const std::string_view suffix = name.substr(stem.size());
    if (suffix.empty()) return true;
    for (const std::string_view known : kDatabaseSuffixes) {
      if (suffix == known) return true;
    }
  }
  return false;
}

StaleTempCleanupSummary cleanup_stale_share_temp(const std::filesystem::path& base, std::ostream& diagnostics) {
  StaleTempCleanupSummary summary;
  const std::filesystem::path root = base / kTempRootName;
  auto root_state = inspect_root(root);
  if (root_state && !*root_state) return summary;
  if (!root_state) {
    report(diagnostics, Warning{"inspect-root", "-", std::move(root_state.error())}, summary);
    return summary;
  }
  const std::filesystem::path guard_path = root / kGuardFileName;
  const UniqueFd guard(::open(guard_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!guard) {
    report(diagnostics, Warning{"open-guard", "-", errno_text()}, summary);
    return summary;
  }

  std::error_code error;
  std::filesystem::directory_iterator entry(root, error);
  if (error) {
    report(diagnostics, Warning{"read-root", "-", error_text(error)}, summary);
    return summary;
  }
  for (; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    // Anything that is not a canonical UUID name is not ours to judge: the guard file, foreign
    // files, upper-case or braced UUIDs.
    const std::string name = entry->path().filename().string();
    if (!is_canonical_uuid_text(name)) continue;
    std::error_code status_error;
    const auto status = entry->symlink_status(status_error);
    if (status_error) {
      report(diagnostics, Warning{"inspect-directory", name, error_text(status_error)}, summary);
      continue;
    }
    if (!std::filesystem::is_directory(status)) continue;

    // The guard is held for one directory at a time, so a starting process waits at most for the
    // inspection of one directory.
    if (os_file::flock_retrying(guard.get(), LOCK_EX) != 0) {
      report(diagnostics, Warning{"lock-guard", "-", errno_text()}, summary);
      break;
    }
    auto outcome = delete_stale_directory(root / name, name);
    const bool unlocked = os_file::flock_retrying(guard.get(), LOCK_UN) == 0;
    const std::string unlock_error = unlocked ? std::string() : errno_text();
    if (!outcome) report(diagnostics, outcome.error(), summary);
    if (!unlocked) {
      report(diagnostics, Warning{"unlock-guard", "-", unlock_error}, summary);
      break;
    }
    if (outcome) count(summary, *outcome, name, diagnostics);
  }
  // A listing that broke off: the entries after it cannot be reached.
  if (error) report(diagnostics, Warning{"read-root", "-", error_text(error)}, summary);

  if (summary != StaleTempCleanupSummary{}) {
    write_line(diagnostics, fmt::format("KORVANE_SHARE_TEMP_STALE_CLEANUP removed={} in_use={} legacy_kept={} "
                                        "unknown_kept={} warning_count={}",
                                        summary.removed, summary.in_use, summary.legacy_kept,
                                        summary.unknown_kept, summary.warning_count));
  }
  return summary;
}

void start_share_temp_cleanup_thread(const std::filesystem::path& base) {
  try {
    std::thread([base] {
      rt::name_current_thread(kCleanupThreadName);
      (void)cleanup_stale_share_temp(base, std::cerr);
    }).detach();
  } catch (const std::system_error& failure) {
    write_line(std::cerr, std::string(kWarningPrefix) + "thread error=" + os_error::os_error_text(failure.code()));
  }
}

}  // namespace korvane::runtime_bootstrap::share_temp
