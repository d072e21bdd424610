#pragma once
// The server-link step of the start: the link runtime assembled from the enabled linked
// servers once the link settings are read. An unusable link configuration gives an empty
// runtime and one log line; the start goes on and clients are served. Wired in through the
// runtime bindings.

#include <memory>

#include "app/runtime/runtime_bindings.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "rt/awaitable.hpp"

namespace korvane::runtime_bootstrap {

inline constexpr int kServerLinkRuntimeStep = 30;

// Where the link layer's diagnostic lines go: the start's line writer, else standard error.
server_link_transport::LinkLogSink link_log_sink(const RuntimeStartState& start);

// Without link settings there is no link runtime at all. Never ends the start.
rt::Awaitable<std::expected<void, OpenNapRuntimeError>> assemble_link_runtime_step(
    std::shared_ptr<RuntimeStartState> start);

}  // namespace korvane::runtime_bootstrap
