#pragma once
// Which callers' link hellos are closed at once: an address whose link proofs failed five times
// within ten minutes has its hellos held (closed unanswered) for ten minutes. It tells when a
// hold starts, and which held hellos are to be told: one a minute at most for each address, with
// the count of those held since the last one told. Beside the rule it keeps, for the
// linked-server list, the hosts whose proofs failed or whose hellos were closed from each closed
// address, so that a row can say why its server cannot link. Owned by the link runtime, held in
// memory only; safe to call from any task.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::server_link {

inline constexpr std::size_t kFailedProofLimit = 5;
inline constexpr std::chrono::minutes kFailedProofWindow{10};
inline constexpr std::chrono::minutes kProofThrottleTime{10};
// The least time between two held hellos told for one address.
inline constexpr std::chrono::minutes kHeldHelloNoticeInterval{1};
// The largest number of addresses whose failures are followed at once.
inline constexpr std::size_t kProofAddressLimit = 4096;
// The largest number of hosts remembered for one address.
inline constexpr std::size_t kProofHostLimit = 16;

class ProofThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether a hello from the address is held (closed at once) now; a held one to be told comes
  // with the count of held ones not told before it. The host is the one the hello names.
  enum class HelloGate : std::uint8_t { open, closed, closed_told };
  struct HelloAdmission {
    HelloGate gate = HelloGate::open;
    std::uint64_t held_back = 0;  // closed_told: the held hellos since the last one told
    friend bool operator==(const HelloAdmission&, const HelloAdmission&) = default;
  };
  HelloAdmission admit_hello(std::string_view address, std::string_view host, Clock::time_point now = Clock::now());
  // Counts a failed proof of the host's; the fifth within the window closes the address, and
  // only then is the answer true.
  bool record_failure(std::string_view address, std::string_view host, Clock::time_point now = Clock::now());

  // An address closed now: until when, and the hosts (ASCII letters lower-cased, in byte order)
  // whose proofs failed or whose hellos were closed from it in this window.
  struct ClosedAddress {
    std::string address;
    Clock::time_point until;
    std::vector<std::string> hosts;
    friend bool operator==(const ClosedAddress&, const ClosedAddress&) = default;
  };
  std::vector<ClosedAddress> closed_addresses(Clock::time_point now = Clock::now()) const;

 private:
  struct Failures {
    std::vector<Clock::time_point> recent;  // within the window, oldest first
    std::optional<Clock::time_point> closed_until;
    std::optional<Clock::time_point> told_at;  // the last held hello told in this window
    std::uint64_t held_back = 0;                // held hellos since then
    std::vector<std::string> hosts;  // sorted, at most kProofHostLimit
  };
  void forget_stale(Clock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::string, Failures, std::less<>> failures_;
};

}  // namespace korvane::server_link
