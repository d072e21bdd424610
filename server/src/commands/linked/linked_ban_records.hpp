#pragma once
// Ban records and ban hits a linked server sends (8021, 8022, 8030), given as the decoded text
// of the whole payload.

#include <cstdint>
#include <string>

#include "commands/linked/linked_command_context.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

rt::Awaitable<void> apply_linked_ban_record(const LinkedCommandContext& context, std::uint16_t type, std::string text);

}  // namespace korvane::linked_commands
