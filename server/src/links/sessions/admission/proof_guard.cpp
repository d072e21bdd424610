#include "links/sessions/admission/proof_guard.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include <openssl/rand.h>

namespace korvane::server_link {

bool secure_random_bytes(std::span<unsigned char> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool ProofGuard::shuffle(std::vector<std::uint16_t>& cycle) {
  cycle.resize(kChallengeValues);
  std::iota(cycle.begin(), cycle.end(), std::uint16_t{0});
  // Fisher-Yates over 32-bit draws, each reduced without bias by rejection.
  std::array<unsigned char, 4> draw{};
  for (std::uint32_t i = kChallengeValues - 1; i > 0; --i) {
    const std::uint32_t bound = i + 1;
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
    std::uint32_t value = 0;
    do {
      if (!random_(draw)) return false;
      value = (std::uint32_t{draw[0]} << 24) | (std::uint32_t{draw[1]} << 16) | (std::uint32_t{draw[2]} << 8) |
              draw[3];
    } while (value >= limit);
    std::swap(cycle[i], cycle[value % bound]);
  }
  return true;
}

std::optional<std::uint16_t> ProofGuard::next_challenge(const std::string& link_name) {
  std::lock_guard lock{mutex_};
  std::vector<std::uint16_t>& cycle = cycles_[link_name];
  if (cycle.empty() && !shuffle(cycle)) {
    cycle.clear();
    return std::nullopt;
  }
  const std::uint16_t value = cycle.back();
  cycle.pop_back();
  return value;
}

}  // namespace korvane::server_link
