#pragma once
// Privileged messages that linked servers pass on: a wallop (627) or an announcement (628) typed
// by an operator over there, delivered to the local recipients as the local relays deliver them
// (no level check, nothing sent back to any link), and the cloak change (652) of a user logged in
// over there, applied to the remote-user directory on behalf of the link that owns the user and
// told to the operators and the user's hot-list watchers. Runs on the link's event task.

#include <cstdint>
#include <string>

#include "commands/moderation/moderation_context.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::moderation {

struct LinkedPrivilegedMessage {
  std::uint16_t type = 0;  // 627, 628 or 652; any other is not applied
  std::string payload;     // "<sender> <text>" or "<user> <state>"
  // The link it came on and the server that link speaks for, as the directory binds its users.
  remote_user_directory::LinkId link = 0;
  remote_user_directory::ServerId server_id = 0;
  bool utf8 = false;  // the link's text encoding (else strict CP932)
};

// True when applied, or for 652 when the user already was in the state asked; false for another
// type, a payload without a blank or that does not decode, a user this link does not own, or a
// registry or directory that cannot be read.
bool apply_linked_privileged_message(const ModerationContext& context, const LinkedPrivilegedMessage& message);

}  // namespace korvane::moderation
