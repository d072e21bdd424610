#include "state/observability/process_metrics/proc_readers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

namespace korvane::process_metrics {
namespace {

// A decimal number without sign or leading blank that fits 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// The text without one final line feed; none when there is no line feed or more than one line.
std::optional<std::string_view> one_line(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  if (text.find('\n') != std::string_view::npos) return std::nullopt;
  return text;
}

// Fields separated by exactly one space; none for an empty field.
std::optional<std::vector<std::string_view>> fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const auto space = text.find(' ', at);
    const auto field = text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
    if (field.empty()) return std::nullopt;
    out.push_back(field);
    if (space == std::string_view::npos) return out;
    at = space + 1;
  }
}

}  // namespace

std::optional<std::uint64_t> parse_stat_cpu_ticks(std::string_view text) {
  const auto line = one_line(text);
  if (!line) return std::nullopt;
  const auto open = line->find(" (");
  const auto close = line->rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2 ||
      !decimal(line->substr(0, open))) {
    return std::nullopt;
  }
  if (close + 2 > line->size() || (*line)[close + 1] != ' ') return std::nullopt;
  const auto rest = fields(line->substr(close + 2));
  // Fields from 3 (state) on; utime and stime are fields 14 and 15.
  if (!rest || rest->size() < 13 || (*rest)[0].size() != 1) return std::nullopt;
  const auto utime = decimal((*rest)[11]);
  const auto stime = decimal((*rest)[12]);
  if (!utime || !stime) return std::nullopt;
  std::uint64_t total = 0;
  if (__builtin_add_overflow(*utime, *stime, &total)) return std::nullopt;
  return total;
}

std::optional<std::uint64_t> parse_statm_resident_pages(std::string_view text) {
  const auto line = one_line(text);
  if (!line) return std::nullopt;
  const auto numbers = fields(*line);
  if (!numbers || numbers->size() != 7) return std::nullopt;
  for (const auto number : *numbers) {
    if (!decimal(number)) return std::nullopt;
  }
  return decimal((*numbers)[1]);
}

std::optional<StorageBytes> parse_io_bytes(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  std::optional<std::uint64_t> read;
  std::optional<std::uint64_t> written;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const auto line = text.substr(at, end - at);
    at = end + 1;
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto value = decimal(line.substr(colon + 2));
    if (!value) return std::nullopt;
    const auto name = line.substr(0, colon);
    if (name == "read_bytes") read = value;
    if (name == "write_bytes") written = value;
  }
  if (!read || !written) return std::nullopt;
  return StorageBytes{*read, *written};
}

namespace {

// The value of a "name<blanks>: value" line whose name is `name`; none for other lines.
std::optional<std::string_view> named_value(std::string_view line, std::string_view name) {
  if (!line.starts_with(name)) return std::nullopt;
  std::string_view rest = line.substr(name.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (rest.substr(0, colon).find_first_not_of(" \t") != std::string_view::npos) return std::nullopt;
  rest.remove_prefix(colon + 1);
  const auto start = rest.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view{} : rest.substr(start);
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (!f(text.substr(at, end - at))) return;
    at = end + 1;
  }
}

}  // namespace

std::optional<CpuDescription> parse_cpuinfo(std::string_view text) {
  std::optional<std::string> name;
  std::optional<std::uint64_t> mhz;
  for_each_line(text, [&](std::string_view line) {
    if (!name) {
      if (const auto value = named_value(line, "model name")) {
        std::string printable;
        for (const char c : *value) {
          if (c >= 0x20 && c <= 0x7e && printable.size() < 256) printable.push_back(c);
        }
        while (!printable.empty() && printable.back() == ' ') printable.pop_back();
        name = std::move(printable);
      }
    }
    if (!mhz) {
      if (const auto value = named_value(line, "cpu MHz")) {
        const auto whole = value->substr(0, value->find('.'));
        if (const auto parsed = decimal(whole)) mhz = *parsed;
      }
    }
    return !(name && mhz);
  });
  if (!name || name->empty()) return std::nullopt;
  return CpuDescription{std::move(*name), mhz.value_or(0)};
}

std::optional<std::uint64_t> parse_meminfo_total_bytes(std::string_view text) {
  std::optional<std::uint64_t> bytes;
  for_each_line(text, [&](std::string_view line) {
    const auto value = named_value(line, "MemTotal");
    if (!value) return true;
    if (!value->ends_with(" kB")) return false;
    const auto kib = decimal(value->substr(0, value->size() - 3));
    std::uint64_t total = 0;
    if (kib && !__builtin_mul_overflow(*kib, std::uint64_t{1024}, &total)) bytes = total;
    return false;
  });
  return bytes;
}

std::optional<std::string> read_small_file(const char* path, std::size_t limit) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || text.size() + static_cast<std::size_t>(got) > limit) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace korvane::process_metrics
