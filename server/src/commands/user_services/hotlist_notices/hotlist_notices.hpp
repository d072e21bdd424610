#pragma once
// Telling hot-list watchers that a user came (209) or went (210). Each watcher gets the name as
// its own hot-list entry spells it, in its own encoding. The registry lock is held only for the
// watcher snapshot; frames are built and delivered after it.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "state/session_registry/delivery/delivery.hpp"

namespace korvane::user_services {

struct HotlistChange {
  std::string_view user_name;
  bool signed_on = false;         // 209; else 210
  std::uint8_t link_speed = 0;    // 209 only
  bool cloaked_departure = false;  // a 210 is not shown below Moderator
  bool visibility_only = false;   // Moderators and above are not told
  // The name's key when the caller has it at hand; none: user_name is folded here.
  std::optional<std::string_view> user_key = std::nullopt;
};

// Failures are written as "KORVANE_HOTLIST_DEGRADED watcher-snapshot" (stops everything),
// "... recipient-encoding" and "... delivery" (that watcher only); a watcher that is gone is
// skipped silently.
void notify_hotlist_watchers(const session_registry::DeliveryContext& delivery, const HotlistChange& change,
                             std::ostream& diagnostics);

}  // namespace korvane::user_services
