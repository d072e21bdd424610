#include "state/observability/metric_worker/log_retention.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/diagnostic_log/diagnostic_log_writer.hpp"

namespace korvane::metrics {
namespace {

bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      least = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

using NameRule = bool (*)(std::string_view);

bool operation_or_diagnostic(std::string_view name) {
  return is_operation_log_archive_name(name) || dynvale_link::is_diagnostic_log_file_name(name);
}

// Closes the directory stream (and with it its descriptor) on every path.
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir) ::closedir(dir);
  }
};

std::expected<RetentionPass, RetentionError> prune_matching(const std::filesystem::path& directory,
                                                            std::int64_t now, std::uint32_t days, NameRule rule) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(directory, error);
  if (error) return std::unexpected(RetentionError{error.message()});
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now, static_cast<std::int64_t>(days) * 86400, &cutoff)) {
    return std::unexpected(RetentionError{"retention cutoff is outside the supported timestamp range"});
  }
  if (cutoff < 0) return std::unexpected(RetentionError{"retention cutoff is before 1970"});

  const int dir_fd = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dir_fd < 0) return std::unexpected(RetentionError{errno_text(errno)});
  DirCloser stream{::fdopendir(dir_fd)};
  if (!stream.dir) {
    const int saved = errno;
    ::close(dir_fd);
    return std::unexpected(RetentionError{errno_text(saved)});
  }
  RetentionPass pass;
  const auto failed = [&pass](std::string_view name, int code) {
    if (pass.failed == 0) pass.first_failure = std::string(name) + ": " + errno_text(code);
    ++pass.failed;
  };
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.dir);
    if (!entry) {
      if (errno != 0) return std::unexpected(RetentionError{errno_text(errno)});
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !valid_utf8(name) || !rule(name)) continue;
    struct stat info{};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      failed(name, errno);
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;  // symbolic links, directories and the rest stay
    if (info.st_mtim.tv_sec >= cutoff) continue;
    // unlinkat never follows a link: a file swapped for one in the meantime loses only the link.
    if (::unlinkat(dir_fd, entry->d_name, 0) != 0) {
      failed(name, errno);
      continue;
    }
    ++pass.deleted;
  }
  return pass;
}

}  // namespace

bool is_operation_log_archive_name(std::string_view name) {
  return name.size() == 27 && name.starts_with("operations-") && digits(name.substr(11, 4)) && name[15] == '-' &&
         digits(name.substr(16, 2)) && name[18] == '-' && digits(name.substr(19, 2)) && name.ends_with(".jsonl");
}

bool is_channel_log_file_name(std::string_view name) {
  if (!name.ends_with(".log")) return false;
  const std::string_view stem = name.substr(0, name.size() - 4);
  // The last dash: channel stems may hold dashes of their own.
  const auto dash = stem.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  const std::string_view date = stem.substr(dash + 1);
  return date.size() == 8 && digits(date);
}

std::expected<RetentionPass, RetentionError> prune_log_files(const std::filesystem::path& directory,
                                                             std::int64_t now, std::uint32_t days) {
  return prune_matching(directory, now, days, operation_or_diagnostic);
}

std::expected<RetentionPass, RetentionError> prune_channel_log_files(const std::filesystem::path& directory,
                                                                     std::int64_t now, std::uint32_t days) {
  return prune_matching(directory, now, days, is_channel_log_file_name);
}

}  // namespace korvane::metrics
