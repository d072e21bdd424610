#include "app/runtime/channel_log/channel_log_failures.hpp"

#include <fmt/format.h>

namespace korvane::runtime_bootstrap::channel_log {

std::optional<std::string> ChannelLogFailureCounter::count_failure(std::string_view reason) {
  const std::uint64_t before = consecutive_.fetch_add(1);
  if (before != 0 && (before & (before - 1)) != 0) return std::nullopt;
  return fmt::format("KORVANE_CHANNEL_LOG_DEGRADED {} consecutive={}", reason, before + 1);
}

void ChannelLogFailureCounter::report_failure(std::string_view reason, std::ostream& diagnostics) {
  auto line = count_failure(reason);
  if (!line) return;
  line->push_back('\n');
  diagnostics.write(line->data(), static_cast<std::streamsize>(line->size()));
  diagnostics.flush();
}

ChannelLogFailureCounter& channel_log_failures() {
  static ChannelLogFailureCounter counter;
  return counter;
}

}  // namespace korvane::runtime_bootstrap::channel_log
