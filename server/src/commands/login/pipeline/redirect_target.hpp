#pragma once
// The choice of the server a client is redirected to: one of the linked servers the link layer
// offers, drawn at random, weighted by the room each has left. A candidate is eligible when every
// readiness condition holds, it does not refuse redirects, and it has more than 10 free places;
// its weight is its free places. Pure apart from the random source.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace korvane::login_pipeline {

struct RedirectCandidate {
  std::string host;
  std::uint16_t port = 0;
  std::int64_t current_users = 0;
  std::int64_t user_limit = 0;
  std::array<bool, 4> conditions{};  // one of them: the server's statistics are known
  bool refuses = false;              // the statistics carry a true redirect flag
};

// The weight of an eligible candidate; none for an ineligible one.
std::optional<std::uint64_t> redirect_weight(const RedirectCandidate& candidate);

// The sum of the eligible weights; none when it overflows 64 bits.
std::optional<std::uint64_t> total_redirect_weight(std::span<const RedirectCandidate> candidates);

// A uniform number below n from the secure random source; none for n = 0 or a failing source.
std::optional<std::uint64_t> random_below(std::uint64_t n);
// The same over the given source of 64-bit values (none: the source failed).
std::optional<std::uint64_t> random_below(std::uint64_t n, const std::function<std::optional<std::uint64_t>()>& source);

// The first eligible candidate whose running weight sum reaches the offset; none when the
// offset is not below the total.
const RedirectCandidate* pick_redirect_target(std::span<const RedirectCandidate> candidates, std::uint64_t offset);

// The three steps in order; none when any gives none.
const RedirectCandidate* choose_redirect_target(std::span<const RedirectCandidate> candidates);

}  // namespace korvane::login_pipeline
