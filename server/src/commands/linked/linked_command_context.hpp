#pragma once
// What the branches of linked servers' events act on: a clone of the server's context, taken
// when the handler is installed, the link runtime whose events they apply (held weakly: the
// runtime owns the handler), and where their diagnostic lines go.

#include <memory>

#include "links/events/link_event_dispatch.hpp"
#include "links/runtime/link_runtime.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::linked_commands {

struct LinkedCommandContext {
  runtime_bootstrap::SessionRuntimeContext server;
  std::weak_ptr<server_link::LinkRuntime> link_runtime;
  link_events::LinkEventLog log;  // empty: standard error
};

// Writes one diagnostic line (ending in a line feed) where the context sends them.
void write_link_line(const LinkedCommandContext& context, std::string_view line);

}  // namespace korvane::linked_commands
