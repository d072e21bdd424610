#pragma once
// A ban, timed ban, unban or ban change an operator of a linked server made (612, 8116, 614,
// 8117), applied to this server's ban store by the ban operation this server's own operators
// use, with its operators' notices; nothing of it goes back or onward over the links (the
// broadcast that carried it travels on). Only a Moderator or above counts; a change must carry
// a reason argument. A ban or unban that came with its order applies only over an older change of
// its target. Whatever it did, the event ends applied.

#include <cstdint>
#include <string>

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

// A ban that names no duration lasts 7 days when it came over a link of dialect 3, else 31 days.
inline constexpr std::uint8_t kWeekBanLinkDialect = 3;
inline constexpr std::uint64_t kWeekBanSeconds = 604800;
inline constexpr std::uint64_t kMonthBanSeconds = 2678400;
std::uint64_t relayed_ban_default_duration(std::uint8_t link_dialect);

// The sender as the entry checked it, and its command text decoded in the link's encoding.
struct RelayedBanCommand {
  std::string sender;
  std::uint64_t sender_level = 0;
  std::string text;
};

rt::Awaitable<link_events::LinkEventDisposition> apply_relayed_ban_command(const LinkedCommandContext& context,
                                                                           const link_events::LinkEvent& event,
                                                                           RelayedBanCommand command);

}  // namespace korvane::linked_commands
