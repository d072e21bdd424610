#pragma once
// Strict readers of the kernel's per-process files: the CPU time of /proc/self/stat (fields
// utime and stime, in clock ticks), the resident pages of /proc/self/statm and the storage bytes
// of /proc/self/io. Each takes the file's whole text and answers none for anything that is not
// exactly the kernel's form. Pure; a fuzz target feeds them arbitrary bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::process_metrics {

// utime + stime of "pid (comm) state ppid ...": the comm may hold spaces and parentheses, so
// the fields are counted from its last ')'.
std::optional<std::uint64_t> parse_stat_cpu_ticks(std::string_view text);

// The second of the seven numbers of "size resident shared text lib data dt\n".
std::optional<std::uint64_t> parse_statm_resident_pages(std::string_view text);

struct StorageBytes {
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  friend bool operator==(const StorageBytes&, const StorageBytes&) = default;
};
// "read_bytes" and "write_bytes" of the "name: value" lines; every line must have that form.
std::optional<StorageBytes> parse_io_bytes(std::string_view text);

// The processor of /proc/cpuinfo: the first "model name" and "cpu MHz" lines ("name\t: value",
// the tabs before the colon of any count), the name cut to printable ASCII and the frequency's
// whole megahertz. None without a model name.
struct CpuDescription {
  std::string name;
  std::uint64_t frequency_mhz = 0;
  friend bool operator==(const CpuDescription&, const CpuDescription&) = default;
};
std::optional<CpuDescription> parse_cpuinfo(std::string_view text);

// "MemTotal:  N kB" of /proc/meminfo, in bytes.
std::optional<std::uint64_t> parse_meminfo_total_bytes(std::string_view text);

// The file's text, at most `limit` bytes; none when it cannot be read or is longer.
std::optional<std::string> read_small_file(const char* path, std::size_t limit = 4096);

}  // namespace korvane::process_metrics
