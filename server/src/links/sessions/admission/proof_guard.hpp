#pragma once
// What keeps a captured link proof from being replayed: each configured peer's challenges come
// from a shuffled cycle of every usable value (re-shuffled when used up), so a value comes back
// only after all the others; and an address whose proofs failed five times within ten minutes
// has its link hellos closed at once for ten minutes. Held in memory by the admission; safe to
// call from any task.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::server_link {

inline constexpr std::size_t kFailedProofLimit = 5;
inline constexpr std::chrono::minutes kFailedProofWindow{10};
inline constexpr std::chrono::minutes kProofThrottleTime{10};
// Every challenge value but 65535, which cannot be sent.
inline constexpr std::uint32_t kChallengeValues = 65535;
// The largest number of addresses whose failures are followed at once.
inline constexpr std::size_t kProofAddressLimit = 4096;

// Fills the buffer with secure random bytes; false when the source fails.
using ProofRandomBytes = std::function<bool(std::span<unsigned char>)>;
bool secure_random_bytes(std::span<unsigned char> out);

class ProofGuard {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProofGuard(ProofRandomBytes random = secure_random_bytes) : random_(std::move(random)) {}

  // The next challenge of the link name's cycle; none when the random source fails.
  std::optional<std::uint16_t> next_challenge(const std::string& link_name);

  // Whether a hello from the address is closed at once now; the first one closed in a window
  // is told apart, so that the window is logged once.
  enum class HelloGate : std::uint8_t { open, closed, closed_first };
  HelloGate admit_hello(std::string_view address, Clock::time_point now = Clock::now());
  // Counts a failed proof; the fifth within the window closes the address.
  void record_failure(std::string_view address, Clock::time_point now = Clock::now());

 private:
  struct Failures {
    std::vector<Clock::time_point> recent;  // within the window, oldest first
    std::optional<Clock::time_point> closed_until;
    bool told = false;  // a hello was closed in this window
  };
  bool shuffle(std::vector<std::uint16_t>& cycle);
  void forget_stale(Clock::time_point now);

  ProofRandomBytes random_;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::uint16_t>, std::less<>> cycles_;  // the values left, drawn from the back
  std::map<std::string, Failures, std::less<>> failures_;
};

}  // namespace korvane::server_link
