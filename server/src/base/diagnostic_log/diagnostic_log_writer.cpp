#include "base/diagnostic_log/diagnostic_log_writer.hpp"

#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "base/os_datetime/local_time.hpp"

namespace korvane::dynvale_link {
namespace {

std::optional<std::int64_t> as_signed(std::uint64_t seconds) {
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

std::string_view date_key(const std::string& time_text) {
  return std::string_view(time_text).substr(0, 10);
}

// The file of one date key, kept open while lines of that date arrive.
class DailyFile {
 public:
  DailyFile() = default;
  DailyFile(const DailyFile&) = delete;
  DailyFile& operator=(const DailyFile&) = delete;
  ~DailyFile() { close(); }

  // True when a file for `key` is open, opening it (and the directory) when needed.
  bool open_for(const std::filesystem::path& directory, const std::string& time_text) {
    if (fd_ >= 0 && key_ == date_key(time_text)) return true;
    close();
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    const std::filesystem::path path = directory / diagnostic_log_file_name(time_text);
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    key_ = date_key(time_text);
    return true;
  }

  // True when every byte was written.
  bool write_line(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::string key_;
};

}  // namespace

std::string diagnostic_time_text(std::uint64_t unix_seconds) {
  if (const auto seconds = as_signed(unix_seconds)) {
    if (auto local = os_datetime::format_local_datetime(*seconds)) return std::move(*local);
    if (auto utc = os_datetime::format_utc_datetime(*seconds)) return std::move(*utc);
  }
  return std::to_string(unix_seconds);
}

std::string diagnostic_log_file_name(const std::string& time_text) {
  return "diagnostic-" + std::string(date_key(time_text)) + ".log";
}

bool is_diagnostic_log_file_name(std::string_view name) {
  const auto is_digits = [](std::string_view text) {
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
    }
    return !text.empty();
  };
  if (!name.starts_with("diagnostic-") || !name.ends_with(".log") || name.size() < 15) return false;
  const std::string_view date = name.substr(11, name.size() - 15);
  if (date.size() == 8) return is_digits(date);
  return date.size() == 10 && is_digits(date.substr(0, 4)) && date[4] == '-' && is_digits(date.substr(5, 2)) &&
         date[7] == '-' && is_digits(date.substr(8, 2));
}

void run_diagnostic_log_writer(const std::filesystem::path& directory, DiagnosticLogReceiver receiver) {
  DailyFile file;
  while (auto record = receiver.receive()) {
    const std::string time_text = diagnostic_time_text(record->unix_seconds);
    if (!file.open_for(directory, time_text)) continue;
    if (!file.write_line(time_text + " " + record->line + "\n")) continue;
    // Writing works again: the lines lost while the queue was full are counted in the file.
    if (const std::uint64_t dropped = receiver.take_dropped_count(); dropped > 0) {
      (void)file.write_line(time_text + " " + dropped_lines_text(dropped, "diagnostic-log") + "\n");
    }
  }
}

}  // namespace korvane::dynvale_link
