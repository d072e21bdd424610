#include "network/meta_port/meta_reply.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dotted_quad.hpp"

namespace korvane::meta_port {

namespace {

std::uint64_t meta_spare(std::uint64_t limit, std::uint64_t current) { return limit > current ? limit - current : 0; }

}  // namespace

std::optional<std::size_t> choose_redirect_candidate(std::span<const RedirectCandidate> candidates, LocalLoad own) {
  std::uint64_t best = meta_spare(own.limit, own.current);
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const RedirectCandidate& candidate = candidates[i];
    const bool eligible = std::all_of(candidate.eligible.begin(), candidate.eligible.end(), [](bool b) { return b; });
    if (!eligible || candidate.excluded) continue;
    const std::uint64_t spare = meta_spare(candidate.limit, candidate.current);
    if (spare > 0 && spare > best) {
      best = spare;
      chosen = i;
    }
  }
  return chosen;
}

std::string format_meta_reply(const std::array<std::uint8_t, 4>& address, std::uint16_t port) {
  return fmt::format("{}:{}\r", encoding::dotted_quad_text(address), port);
}

}  // namespace korvane::meta_port
