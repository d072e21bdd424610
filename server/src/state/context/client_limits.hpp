#pragma once
// What the start of the service derives once from the settings for the client connections:
// the I/O limits of the listeners and sessions, and the admission of sessions (a counting
// semaphore of maxSessions permits with the count of permits handed out).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>

#include "settings/record/open_nap_settings.hpp"
#include "rt/sync/semaphore.hpp"
#include "state/context/runtime_error.hpp"

namespace korvane::runtime_bootstrap {

struct ClientIoLimits {
  std::chrono::nanoseconds interval{std::chrono::milliseconds(50)};  // the accept-retry delay
  open_nap_settings::LoginTimeout login_timeout;
  std::uint64_t worker_count = 1;
  std::uint64_t worker_count_copy = 1;
  std::uint64_t read_buffer_limit = 0;
  std::uint64_t frame_capacity = 0;
  std::uint64_t frame_capacity_copy = 0;
  std::uint32_t interval_count = 2;  // the accept-retry limit, carried with `interval`
  friend bool operator==(const ClientIoLimits&, const ClientIoLimits&) = default;
};

// worker_count: processors / 2, from 1 to 4. frame_capacity: maxPayload + 4 (FrameCapacityOverflow
// when that does not fit in 64 bits). read_buffer_limit: the larger of the frame capacity and
// memory / 4 / maxSessions (0 sessions count as 1); the frame capacity when memory reads 0.
[[nodiscard]] std::expected<ClientIoLimits, OpenNapRuntimeError> derive_client_io_limits(
    std::uint64_t processor_count, const open_nap_settings::OpenNapSettings& settings,
    std::uint64_t total_memory_bytes);

// The system's total memory in bytes; 0 when it cannot be read.
std::uint64_t read_total_memory_bytes();

// The login timeout as a steady-clock duration; saturates at the largest one.
std::chrono::steady_clock::duration login_timeout_duration(const open_nap_settings::LoginTimeout& timeout);

// The admission of sessions. A clone shares the semaphore and the count.
struct SessionAdmission {
  struct Count {
    explicit Count(std::uint64_t max) : maximum(max) {}
    std::atomic<std::uint64_t> handed_out{0};
    const std::uint64_t maximum;
  };
  std::shared_ptr<rt::Semaphore> permits;
  std::shared_ptr<Count> count;
};

enum class SessionAdmissionError : std::uint8_t { NoSessions, TooManySessions };

// Refused for 0 and for 2^61 or more (the semaphore's largest count is 2^61 - 1).
[[nodiscard]] std::expected<SessionAdmission, SessionAdmissionError> new_session_admission(std::uint64_t max_sessions);

}  // namespace korvane::runtime_bootstrap
