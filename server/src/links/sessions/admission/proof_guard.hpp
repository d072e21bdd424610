#pragma once
// What keeps a captured link proof from being replayed: each configured peer's challenges come
// from a shuffled cycle of every usable value (re-shuffled when used up), so a value comes back
// only after all the others. (The closing of an address whose proofs keep failing is the link
// runtime's ProofThrottle.) Held in memory by the admission; safe to call from any task.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane::server_link {

// Every challenge value but 65535, which cannot be sent.
inline constexpr std::uint32_t kChallengeValues = 65535;

// Fills the buffer with secure random bytes; false when the source fails.
using ProofRandomBytes = std::function<bool(std::span<unsigned char>)>;
bool secure_random_bytes(std::span<unsigned char> out);

class ProofGuard {
 public:
  explicit ProofGuard(ProofRandomBytes random = secure_random_bytes) : random_(std::move(random)) {}

  // The next challenge of the link name's cycle; none when the random source fails.
  std::optional<std::uint16_t> next_challenge(const std::string& link_name);

 private:
  bool shuffle(std::vector<std::uint16_t>& cycle);

  ProofRandomBytes random_;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::uint16_t>, std::less<>> cycles_;  // the values left, drawn from the back
};

}  // namespace korvane::server_link
