#pragma once
// The available-update slot: the newer release the last update check found, which the admin
// console shows; empty when there is none. Shared between the update task and its readers.

#include <optional>

#include "rt/sync/sync.hpp"
#include "network/update_check/update_check_request.hpp"

namespace korvane::update_check {

using AvailableUpdateSlot = rt::Mutex<std::optional<AvailableRelease>>;

// Replaces the slot's value with the given one; a poisoned slot keeps its value.
inline void publish_available_update(AvailableUpdateSlot& slot, std::optional<AvailableRelease> release) {
  (void)slot.with([&](std::optional<AvailableRelease>& held) { held = std::move(release); });
}

}  // namespace korvane::update_check
