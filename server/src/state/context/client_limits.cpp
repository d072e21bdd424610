#include "state/context/client_limits.hpp"

#include <sys/sysinfo.h>

#include <algorithm>
#include <limits>

namespace korvane::runtime_bootstrap {

std::expected<ClientIoLimits, OpenNapRuntimeError> derive_client_io_limits(
    std::uint64_t processor_count, const open_nap_settings::OpenNapSettings& settings,
    std::uint64_t total_memory_bytes) {
  constexpr std::uint64_t kHeader = 4;
  if (settings.max_payload > std::numeric_limits<std::uint64_t>::max() - kHeader) {
    return std::unexpected(OpenNapRuntimeError{OpenNapRuntimeErrorKind::FrameCapacityOverflow, {}});
  }
  ClientIoLimits limits;
  limits.login_timeout = settings.login_timeout;
  limits.worker_count = std::clamp<std::uint64_t>(processor_count / 2, 1, 4);
  limits.worker_count_copy = limits.worker_count;
  limits.frame_capacity = settings.max_payload + kHeader;
  limits.frame_capacity_copy = limits.frame_capacity;
  const std::uint64_t sessions = std::max<std::uint64_t>(settings.max_sessions, 1);
  limits.read_buffer_limit =
      total_memory_bytes == 0 ? limits.frame_capacity : std::max(limits.frame_capacity, total_memory_bytes / 4 / sessions);
  return limits;
}

std::uint64_t read_total_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  const unsigned __int128 total = static_cast<unsigned __int128>(info.totalram) * info.mem_unit;
  return total > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(total);
}

std::chrono::steady_clock::duration login_timeout_duration(const open_nap_settings::LoginTimeout& timeout) {
  using Duration = std::chrono::steady_clock::duration;
  const std::chrono::duration<long double> wanted =
      std::chrono::duration<long double>(static_cast<long double>(timeout.seconds)) +
      std::chrono::duration<long double, std::nano>(static_cast<long double>(timeout.nanoseconds));
  if (wanted >= std::chrono::duration<long double>(Duration::max())) return Duration::max();
  return std::chrono::seconds(timeout.seconds) + std::chrono::nanoseconds(timeout.nanoseconds);
}

std::expected<SessionAdmission, SessionAdmissionError> new_session_admission(std::uint64_t max_sessions) {
  if (max_sessions == 0) return std::unexpected(SessionAdmissionError::NoSessions);
  if (max_sessions > rt::Semaphore::kMaxPermits) return std::unexpected(SessionAdmissionError::TooManySessions);
  return SessionAdmission{std::make_shared<rt::Semaphore>(max_sessions),
                          std::make_shared<SessionAdmission::Count>(max_sessions)};
}

}  // namespace korvane::runtime_bootstrap
