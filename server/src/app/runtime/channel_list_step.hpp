#pragma once
// The channel step of the start: the channel list service (the channel registry with the
// registered channels and their bans loaded) built once, after the channel log writer, with the
// registry's log sink over the writer's queue and the writer's on/off switch. Wired in through
// the runtime bindings.

#include <memory>

#include "rt/awaitable.hpp"
#include "app/runtime/runtime_bindings.hpp"

namespace korvane::runtime_bootstrap {

inline constexpr int kChannelListStep = 10;

// Loads the channel list service on the blocking pool into the service's `channel_list` slot.
// A store failure ends the start (PersistentSettings with the store error's text).
rt::Awaitable<std::expected<void, OpenNapRuntimeError>> start_channel_list_step(
    std::shared_ptr<RuntimeStartState> start);

}  // namespace korvane::runtime_bootstrap
