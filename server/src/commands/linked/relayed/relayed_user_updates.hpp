#pragma once
// What a linked server relays of one of its users' own updates: a new link speed (700) and the
// user's transfer counters (8112), kept in the user's directory entry. The payload is one text
// in the link's encoding; what does not read as the update asks changes nothing.

#include <cstdint>
#include <string_view>

#include "links/events/link_event.hpp"

namespace korvane::remote_user_directory {
class RemoteUserDirectory;
}  // namespace korvane::remote_user_directory

namespace korvane::linked_commands {

// 700 and 8112.
bool is_relayed_user_update(std::uint16_t type);

// `sender` is the relayed sender's nickname as the directory spells it. Rejected for a payload
// that does not decode or an unreadable directory; Applied otherwise, also when nothing changed.
link_events::LinkEventDisposition apply_relayed_user_update(remote_user_directory::RemoteUserDirectory* directory,
                                                            std::uint16_t type, std::string_view sender,
                                                            std::string_view client_payload, bool utf8);

}  // namespace korvane::linked_commands
