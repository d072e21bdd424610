#include "rt/runtime/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace korvane::rt {

namespace {

// The first line of a small file; empty when it cannot be read.
std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A whole decimal number, optionally negative, with nothing but spaces around it.
std::optional<long long> parse_number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// quota / period rounded up; none for no quota (a negative or unreadable quota) or a bad period.
std::optional<std::size_t> processors_paid(std::optional<long long> quota, std::optional<long long> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<std::size_t>((*quota + *period - 1) / *period);
}

// The unified hierarchy's "<quota> <period>" or "max <period>".
std::optional<std::size_t> read_cpu_max(const std::filesystem::path& directory) {
  const std::string line = first_line(directory / "cpu.max");
  const auto space = line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  const std::string_view text(line);
  return processors_paid(parse_number(text.substr(0, space)), parse_number(text.substr(space + 1)));
}

std::optional<std::size_t> read_cfs_quota(const std::filesystem::path& directory) {
  return processors_paid(parse_number(first_line(directory / "cpu.cfs_quota_us")),
                         parse_number(first_line(directory / "cpu.cfs_period_us")));
}

using QuotaReader = std::optional<std::size_t> (*)(const std::filesystem::path&);

// The tightest quota on the way from the cgroup `relative` (a path from the hierarchy's top,
// "/" for the top itself) up to `top`.
std::optional<std::size_t> tightest_quota(const std::filesystem::path& top, std::string_view relative,
                                          QuotaReader read) {
  const std::filesystem::path below = std::filesystem::path(relative).relative_path();
  std::filesystem::path directory = below.empty() ? top : top / below;
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) directory = top;
  std::optional<std::size_t> tightest;
  for (;;) {
    if (const auto paid = read(directory); paid && (!tightest || *paid < *tightest)) tightest = paid;
    if (directory == top) break;
    auto parent = directory.parent_path();
    if (parent == directory || parent.native().size() < top.native().size()) break;
    directory = std::move(parent);
  }
  return tightest;
}

// Whether the comma-separated controller list holds `controller`.
bool lists_controller(std::string_view controllers, std::string_view controller) {
  while (!controllers.empty()) {
    const auto comma = controllers.find(',');
    if (controllers.substr(0, comma) == controller) return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

std::size_t read_usable_processors() {
  std::size_t count = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0) {
    count = static_cast<std::size_t>(CPU_COUNT(&mask));
  }
  std::ifstream in("/proc/self/cgroup");
  const std::string membership((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (const auto limit = cgroup_processor_limit("/sys/fs/cgroup", membership)) count = std::min(count, *limit);
  return std::max<std::size_t>(1, count);
}

}  // namespace

std::optional<std::size_t> cgroup_processor_limit(const std::filesystem::path& mount, std::string_view membership) {
  std::optional<std::size_t> tightest;
  const auto keep = [&tightest](std::optional<std::size_t> paid) {
    if (paid && (!tightest || *paid < *tightest)) tightest = paid;
  };
  // Each line "<id>:<controllers>:<path>"; the unified hierarchy's id 0 with no controllers.
  while (!membership.empty()) {
    const auto end = membership.find('\n');
    const std::string_view line = membership.substr(0, end);
    membership.remove_prefix(end == std::string_view::npos ? membership.size() : end + 1);
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (controllers.empty()) {
      // The unified hierarchy is mounted at the top itself, or beside the version 1 ones as
      // "unified".
      std::error_code error;
      const bool beside = std::filesystem::exists(mount / "unified" / "cgroup.controllers", error);
      keep(tightest_quota(beside ? mount / "unified" : mount, path, read_cpu_max));
    } else if (lists_controller(controllers, "cpu")) {
      // Mounted under its controllers' names: "cpu,cpuacct" (often with "cpu" a link to it) or
      // "cpu" alone.
      std::error_code error;
      const std::filesystem::path named = mount / controllers;
      keep(tightest_quota(std::filesystem::is_directory(named, error) ? named : mount / "cpu", path, read_cfs_quota));
    }
  }
  return tightest;
}

std::size_t usable_processors() {
  static const std::size_t count = read_usable_processors();
  return count;
}

}  // namespace korvane::rt
