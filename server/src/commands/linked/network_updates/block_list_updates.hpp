#pragma once
// The filename block list a linked server sends when the link is made: one clear (8031), then
// one rule per message (8032). Applied to this server's list only while the link settings let
// block lists be synchronised; the store work runs on the blocking pool.

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

inline constexpr std::uint16_t kLinkedBlockListClearType = 8031;
inline constexpr std::uint16_t kLinkedBlockRuleType = 8032;

inline constexpr std::string_view kLinkedBlockRuleTooShort = "KORVANE_FILENAME_BLOCKLIST_REJECTED link single-character-rule";
inline constexpr std::string_view kLinkedBlockListDegraded = "KORVANE_FILENAME_BLOCKLIST_DEGRADED link error=";

// Consumed from the adjacent server and Applied from the broadcast route, whether or not the
// list changed; Consumed without a change for a relayed message; Rejected when the store failed.
rt::Awaitable<link_events::LinkEventDisposition> apply_linked_block_list_update(const LinkedCommandContext& context,
                                                                              const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
