#include "commands/linked/network_updates/privileged_broadcasts.hpp"

#include <string>
#include <utility>

#include "commands/moderation/linked_privileged_message.hpp"
#include "links/events/broadcast_sender.hpp"
#include "message_types.hpp"
#include "wire_text.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

namespace {

moderation::LinkedPrivilegedMessage privileged_message_of(const LinkEvent& event) {
  return moderation::LinkedPrivilegedMessage{.type = event.message.type,
                                             .payload = event.message.payload.to_string(),
                                             .link = event.generation,
                                             .server_id = static_cast<remote_user_directory::ServerId>(event.link_id),
                                             .utf8 = link_events::is_utf8(event)};
}

// A cloak message must read as text and name a user before its state; one that does not read
// is refused here, one that names nobody breaks the link's protocol.
LinkEventDisposition apply_cloak(const moderation::ModerationContext& moderation, const LinkEvent& event) {
  const std::optional<std::string> text =
      protocol::decode_wire_text(event.message.payload.view(), link_events::is_utf8(event));
  if (!text) return LinkEventDisposition::Rejected;
  const std::size_t blank = text->find(' ');
  if (blank == std::string::npos || blank == 0) return LinkEventDisposition::CloseLink;
  (void)moderation::apply_linked_privileged_message(moderation, privileged_message_of(event));
  return LinkEventDisposition::Applied;
}

// The mode words go to the directory as they came; it applies those the user's level allows.
LinkEventDisposition apply_user_mode(const LinkedCommandContext& context, const link_events::BroadcastSender& sender,
                                     const LinkEvent& event) {
  const std::string_view payload = event.message.payload.view();
  const std::size_t blank = payload.find(' ');
  const std::string_view modes = blank == std::string_view::npos ? std::string_view{} : payload.substr(blank + 1);
  if (!context.server.remote_users) return LinkEventDisposition::Rejected;
  const auto applied = context.server.remote_users->apply_remote_user_mode(
      sender.name, sender.generation, static_cast<remote_user_directory::ServerId>(sender.link_id), modes);
  return applied == remote_user_directory::RemoteModeResult::Applied ? LinkEventDisposition::Applied
                                                                     : LinkEventDisposition::Rejected;
}

}  // namespace

LinkEventDisposition apply_linked_privileged_broadcast(const LinkedCommandContext& context,
                                                       const moderation::ModerationContext& moderation,
                                                       const LinkEvent& event) {
  auto sender = link_events::resolve_broadcast_sender(context.server.remote_users.get(), event);
  if (!sender) {
    write_link_line(context,
                    link_events::sender_check_line(link_events::kPrivilegedBroadcastDropped, sender.error(), event));
    return link_events::disposition_of(sender.error());
  }
  switch (event.message.type) {
    case protocol::kWallopType:
    case protocol::kAnnouncementType:
      return moderation::apply_linked_privileged_message(moderation, privileged_message_of(event))
                 ? LinkEventDisposition::Applied
                 : LinkEventDisposition::Rejected;
    case protocol::kCloakType: return apply_cloak(moderation, event);
    case protocol::kSetUserModeType: return apply_user_mode(context, *sender, event);
    default: return LinkEventDisposition::Rejected;
  }
}

}  // namespace korvane::linked_commands
