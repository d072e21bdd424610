#include "links/sync/link_sync_limits.hpp"

#include <algorithm>
#include <limits>

namespace korvane::server_link {

LinkSyncLimits derive_link_sync_limits(std::uint64_t size_value, std::uint64_t count,
                                       std::uint8_t registered_sync) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  LinkSyncLimits limits;
  limits.frame_limit = kSyncFrameBase + 4 * std::clamp<std::uint64_t>(size_value, 1, kSyncFrameSizeCap);
  std::uint64_t frames = 0;
  if (__builtin_add_overflow(count, std::uint64_t{4}, &frames)) frames = kMax;
  if (__builtin_mul_overflow(frames, limits.frame_limit, &limits.byte_budget)) limits.byte_budget = kMax;
  limits.registered_sync = registered_sync;
  return limits;
}

LinkSyncLimits read_link_sync_limits(const LinkSyncSizing& sizing) {
  // A counter cannot be left half-written, so a poisoned lock still gives its value.
  const std::uint64_t size_value = sizing.size_value ? sizing.size_value->copy_even_if_poisoned() : 0;
  std::uint8_t registered = 0;
  if (sizing.link_settings) {
    registered = sizing.link_settings
                     ->with([](const server_link_persistence::ServerLinkSettings& settings) {
                       return static_cast<std::uint8_t>(settings.sync_registered ? 1 : 0);
                     })
                     .value_or(0);
  }
  return derive_link_sync_limits(size_value, sizing.count, registered);
}

}  // namespace korvane::server_link
