#pragma once
// The configured-links step of the start: with a link runtime, one task for each enabled linked
// server, dialling it now and again after its reconnect interval. The directory of these tasks
// is kept in the service record; the ordered shutdown stops them, and the admin API's changes
// to linked servers are applied to it. Wired in through the runtime bindings.

#include <memory>

#include "app/runtime/runtime_bindings.hpp"
#include "rt/awaitable.hpp"

namespace korvane::runtime_bootstrap {

inline constexpr int kConfiguredLinksStep = 44;

// Without a link runtime there are no configured-link tasks. Never ends the start.
rt::Awaitable<std::expected<void, OpenNapRuntimeError>> start_configured_links_step(
    std::shared_ptr<RuntimeStartState> start);

}  // namespace korvane::runtime_bootstrap
