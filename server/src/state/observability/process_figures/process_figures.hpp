#pragma once
// Figures of this process and its shared cells that start-up and the command loop read: the memory
// figure (resident set), small system files read whole, a guarded counter read even when its lock
// is poisoned, the online-user capacity, and one diagnostic line to a sink or standard error.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rt/sync/sync.hpp"
#include "state/session_registry/session_capacity.hpp"

namespace korvane::observability {

// One diagnostic line through `sink` when one is given, else on standard error (the line and its
// line feed in one write).
void write_line_or_stderr(const std::function<void(std::string_view)>& sink, std::string_view line);

// The current maximum number of online users; all bits set (no limit) without a capacity cell.
std::uint64_t read_user_capacity(const session_registry::SessionCapacity* capacity);

// A small system file (such as /proc/net/if_inet6) read whole as text: the text; none when the
// file does not exist; "error_id=read-failed path=<path> error=<error>" for any other failure.
// Blocking.
using OptionalFileText = std::expected<std::optional<std::string>, std::string>;
OptionalFileText read_optional_system_file(const std::string& path);

// What the metrics worker has sampled of this process.
class ProcessMemorySamples {
 public:
  virtual ~ProcessMemorySamples() = default;
  // The memory figure of the last sample; none while the worker is not running or has not
  // sampled yet.
  virtual std::optional<std::uint64_t> last_memory_sample() const = 0;
};

// The memory figure of this process in bytes (resident set): the metrics worker's last sample
// when there is one, else measured now from /proc/self/statm; 0 when it cannot be measured.
// Reads a small system file when measuring.
std::uint64_t process_memory_figure(const ProcessMemorySamples* samples);

// The value under its lock, read even when the lock is poisoned (which it stays).
std::uint64_t read_guarded_value(const rt::Mutex<std::uint64_t>& value);

}  // namespace korvane::observability
