#pragma once
// The limits of the initial synchronisation this server sends over a link: the largest payload
// of one frame and the largest total, both derived from two sizing inputs of the service, and
// whether registered accounts go with it.

#include <cstdint>
#include <memory>

#include "links/persistence/server_link_settings.hpp"
#include "links/sync/link_sync_hook.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::server_link {

inline constexpr std::uint64_t kSyncFrameBase = 4096;
inline constexpr std::uint64_t kSyncFrameSizeCap = 65535;

// Frame limit 4096 + 4 * min(max(size, 1), 65535); byte budget (count + 4) * frame limit, both
// saturating at the largest 64-bit value.
[[nodiscard]] LinkSyncLimits derive_link_sync_limits(std::uint64_t size_value, std::uint64_t count,
                                                     std::uint8_t registered_sync);

// The live inputs: the service's size value behind its mutex, the configured count, and the
// running link settings. A missing or poisoned settings cell reads as accounts not synchronised;
// a missing size value reads 0.
struct LinkSyncSizing {
  std::shared_ptr<rt::Mutex<std::uint64_t>> size_value;
  std::uint64_t count = 0;
  std::shared_ptr<rt::Mutex<server_link_persistence::ServerLinkSettings>> link_settings;
};

[[nodiscard]] LinkSyncLimits read_link_sync_limits(const LinkSyncSizing& sizing);

}  // namespace korvane::server_link
