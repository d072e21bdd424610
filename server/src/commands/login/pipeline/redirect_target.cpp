#include "commands/login/pipeline/redirect_target.hpp"

#include <algorithm>
#include <limits>

#include <openssl/rand.h>

namespace korvane::login_pipeline {
namespace {

constexpr std::int64_t kRedirectSpareRoom = 10;

std::optional<std::uint64_t> secure_random_word() {
  std::uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> redirect_weight(const RedirectCandidate& candidate) {
  const bool ready = std::all_of(candidate.conditions.begin(), candidate.conditions.end(), [](bool c) { return c; });
  if (!ready || candidate.refuses) return std::nullopt;
  if (candidate.current_users < 0 || candidate.user_limit < 0) return std::nullopt;
  if (candidate.current_users >= candidate.user_limit - kRedirectSpareRoom) return std::nullopt;
  return static_cast<std::uint64_t>(candidate.user_limit - candidate.current_users);
}

std::optional<std::uint64_t> total_redirect_weight(std::span<const RedirectCandidate> candidates) {
  std::uint64_t total = 0;
  for (const auto& candidate : candidates) {
    const auto weight = redirect_weight(candidate);
    if (!weight) continue;
    if (total > std::numeric_limits<std::uint64_t>::max() - *weight) return std::nullopt;
    total += *weight;
  }
  return total;
}

std::optional<std::uint64_t> random_below(std::uint64_t n,
                                          const std::function<std::optional<std::uint64_t>()>& source) {
  if (n == 0) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t threshold = kMax - (kMax % n);
  for (;;) {
    const auto value = source();
    if (!value) return std::nullopt;
    if (*value < threshold) return *value % n;
  }
}

std::optional<std::uint64_t> random_below(std::uint64_t n) { return random_below(n, secure_random_word); }

const RedirectCandidate* pick_redirect_target(std::span<const RedirectCandidate> candidates, std::uint64_t offset) {
  const auto total = total_redirect_weight(candidates);
  if (!total || offset >= *total) return nullptr;
  std::uint64_t running = 0;
  for (const auto& candidate : candidates) {
    const auto weight = redirect_weight(candidate);
    if (!weight) continue;
    running += *weight;  // cannot overflow: the total did not
    if (running >= offset) return &candidate;
  }
  return nullptr;
}

const RedirectCandidate* choose_redirect_target(std::span<const RedirectCandidate> candidates) {
  const auto total = total_redirect_weight(candidates);
  if (!total) return nullptr;
  const auto offset = random_below(*total);
  if (!offset) return nullptr;
  return pick_redirect_target(candidates, *offset);
}

}  // namespace korvane::login_pipeline
