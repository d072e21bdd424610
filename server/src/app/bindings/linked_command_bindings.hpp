#pragma once
// The start-up hooks that connect the server links to the command side: the operators' notices
// of the links installed into the link runtime, and the handlers of linked servers' events (the
// linked commands, the linked user router and the guild's share of them).

#include <expected>
#include <memory>

#include "app/runtime/runtime_start.hpp"
#include "rt/awaitable.hpp"

namespace korvane::main {

// The operators' notices of the server links (SERVER category, operation log), installed into
// the link runtime once its step made one.
rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> install_link_notice_sink(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start);

// What the events of linked servers do here, put into the link-handler cells the link runtime
// reads for every event: over the server's context, the runtime, the operators' notices and the
// legacy variables' stores, the moderation operations of its operator commands; its lines go
// where the link layer's go.
rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> install_linked_command_handler(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start);

}  // namespace korvane::main
