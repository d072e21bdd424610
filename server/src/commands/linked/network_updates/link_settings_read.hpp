#pragma once
// The link settings as they are stored now, for the branches whose work they gate: read per
// event on the blocking pool, so that an operator's change applies to the next message.

#include <optional>

#include "commands/linked/linked_command_context.hpp"
#include "links/persistence/server_link_settings.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

// None without a database or when the stored row cannot be read.
rt::Awaitable<std::optional<server_link_persistence::ServerLinkSettings>> read_stored_link_settings(
    const LinkedCommandContext& context);

}  // namespace korvane::linked_commands
