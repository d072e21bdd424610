#pragma once
// A linked server's update of one of its users (8017): the user's entry in the remote-user
// directory takes the new values when the delivering link session reports that user, and the
// guild peers hear of the user again when what they are shown of it changed.

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"

namespace korvane::linked_commands {

inline constexpr std::string_view kUserUpdatePayloadDegraded = "KORVANE_LINKED_USER_UPDATE_DEGRADED link-payload";
inline constexpr std::string_view kUserUpdateEncodingDegraded = "KORVANE_LINKED_USER_UPDATE_DEGRADED link-encoding";
inline constexpr std::string_view kUserUpdateDirectoryDegraded = "KORVANE_LINKED_USER_UPDATE_DEGRADED remote-directory";

// Applied on every path; a malformed update or an unreadable directory is logged once.
link_events::LinkEventDisposition apply_linked_user_attributes(const LinkedCommandContext& context,
                                                               const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
