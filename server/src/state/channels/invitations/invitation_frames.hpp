#pragma once
// What an invited user is shown, whoever invited it (a user here or one of a linked server):
// the notice naming the channel and the inviter, then 430 with the inviter, the channel and its
// topic, both in one session encoding. Built before the invitation is kept, so an invitation
// the user cannot be shown is never kept.

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/text/catalog.hpp"
#include "wire_message.hpp"

namespace korvane::channel_invitations {

struct InvitationShown {
  std::string_view inviter;
  std::string_view channel;
  std::string_view topic;
};

// The notice (404, in the server's protocol language) and the 430, UTF-8 with `utf8` and strict
// CP932 otherwise; none when a text has no form there.
[[nodiscard]] std::optional<std::vector<protocol::WireMessage>> build_channel_invitation_frames(
    protocol_text::ProtocolLocale locale, const InvitationShown& invitation, bool utf8);

}  // namespace korvane::channel_invitations
