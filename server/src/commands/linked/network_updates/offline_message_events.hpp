#pragma once
// The offline-message service's changes that a linked server passes on for one of its users:
// a message the user left for somebody (10502), one of the user's own messages deleted (10503:
// "<date> <time> <sender> <body>", as the user's own delete reads, its server's stamps), or the
// user's mailbox cleared (10504). Each is applied to the offline messages kept here, or,
// for a message to a user of the guild, handed to the guild. The store work runs on the blocking
// pool.

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

inline constexpr std::uint16_t kLinkedOfflineWriteType = 10502;
inline constexpr std::uint16_t kLinkedOfflineDeleteType = 10503;
inline constexpr std::uint16_t kLinkedOfflineClearType = 10504;

// The sender of such an event and the text after it, both decoded; none when the payload is
// empty, begins with a space or does not decode.
struct OfflineEventSender {
  std::string sender;
  std::string arguments;
};
std::optional<OfflineEventSender> read_offline_event_sender(const link_events::LinkEvent& event);

// CloseLink when the sender is a user the directory knows otherwise than the delivering link
// session reports it for the event's server; Applied when it reports the sender so, and
// AppliedForOwnKind for a sender nobody reports (and any removal of one message) that is heard
// all the same, store failures included (they are logged).
rt::Awaitable<link_events::LinkEventDisposition> apply_linked_offline_message_event(
    const LinkedCommandContext& context, const link_events::LinkEvent& event);

}  // namespace korvane::linked_commands
