#include "state/channels/invitations/invitation_frames.hpp"

#include <string>

#include "message_types.hpp"
#include "messages/channels/channel_membership.hpp"
#include "wire_text.hpp"

namespace korvane::channel_invitations {

std::optional<std::vector<protocol::WireMessage>> build_channel_invitation_frames(protocol_text::ProtocolLocale locale,
                                                                                 const InvitationShown& invitation,
                                                                                 bool utf8) {
  const auto notice = protocol::encode_client_text_owned(
      protocol_text::render_protocol_text(
          protocol_text::Key::CHANNEL_INVITE_NOTICE, locale,
          {{"channel", std::string(invitation.channel)}, {"inviter", std::string(invitation.inviter)}}),
      utf8);
  const auto inviter = protocol::encode_client_text_owned(invitation.inviter, utf8);
  const auto channel = protocol::encode_client_text_owned(invitation.channel, utf8);
  const auto topic = protocol::encode_client_text_owned(invitation.topic, utf8);
  if (!notice || !inviter || !channel || !topic) return std::nullopt;
  std::vector<protocol::WireMessage> frames;
  frames.push_back(protocol::WireMessage{protocol::kErrorMessageType, protocol::Bytes::copy_of(*notice)});
  frames.push_back(protocol::encode_channel_invite(*inviter, *channel, *topic));
  return frames;
}

}  // namespace korvane::channel_invitations
