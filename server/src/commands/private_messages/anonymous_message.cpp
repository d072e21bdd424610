#include "commands/private_messages/anonymous_message.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "frame.hpp"
#include "message_types.hpp"
#include "messages/channels/channel_public.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "commands/text_arguments/text_functions.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "wire_text.hpp"

namespace korvane::private_messages {
namespace {

using session_registry::DeliveryOutcome;
using user_lookup::LocalRecipient;
using user_lookup::RemoteTerminal;

constexpr std::uint8_t kEliteLevel = 4;
constexpr std::uint8_t kFirstOperatorLevel = 2;

bool has_visible_byte(std::string_view bytes) {
  return std::ranges::any_of(bytes, [](char c) { return static_cast<unsigned char>(c) > 0x20; });
}

FrameList one_frame(std::optional<protocol::Bytes> frame) {
  FrameList frames;
  push_frame(frames, std::move(frame));
  return frames;
}

// The message in the recipient's encoding, cut at a character boundary so that "Server " and
// the text fit one frame; none when it cannot be carried or nothing visible is left.
std::optional<std::string> anonymous_text_for(const PrivateMessageContext& context, std::string_view message,
                                              bool sender_utf8, bool recipient_utf8) {
  const auto decoded = protocol::decode_wire_text(message, sender_utf8);
  if (!decoded) return std::nullopt;
  auto encoded = protocol::encode_client_text_owned(*decoded, recipient_utf8);
  if (!encoded) return std::nullopt;
  const std::size_t limit = message_payload_limit(context);
  const std::size_t room = limit < kAnonymousSender.size() + 1 ? 0 : limit - kAnonymousSender.size() - 1;
  encoded->resize(text_arguments::cut_at_character_boundary(*encoded, room, recipient_utf8));
  if (!has_visible_byte(*encoded)) return std::nullopt;
  return encoded;
}

}  // namespace

rt::Awaitable<MessageReply> send_anonymous_private_message(PrivateMessageContext context,
                                                           AnonymousMessageFields fields) {
  const auto profile = context.lookup.registry->read_session_profile(fields.sender);
  if (!profile) co_return std::unexpected(MessageError::Unavailable);
  if (!*profile) co_return FrameList{};
  const SenderNotices notices{message_payload_limit(context), fields.utf8, (*profile)->hides_error,
                              fields.notice_route};
  if ((*profile)->level < kEliteLevel) co_return one_frame(permission_denied_notice(context.locale, notices));

  const auto parts = protocol::decode_anonymous_message_payload(protocol::Bytes::copy_of(fields.payload));
  if (!parts) {
    co_return one_frame(text_notice(protocol_text::Key::SHARE_INVALID_ARGUMENTS, context.locale, notices));
  }
  const std::string_view typed = parts->target.view();
  const std::string_view message = parts->text.view();
  if (!has_visible_byte(message)) co_return FrameList{};
  const auto nickname = protocol::decode_wire_text(typed, fields.utf8);
  if (!nickname) co_return one_frame(not_online_notice(context.locale, notices, typed));

  const auto found = user_lookup::resolve_message_recipient(context.lookup, *nickname);
  if (!found) co_return std::unexpected(MessageError::Unavailable);
  if (!*found) co_return one_frame(not_online_notice(context.locale, notices, typed));
  const auto& recipient = **found;
  if (recipient.level >= kFirstOperatorLevel) co_return one_frame(permission_denied_notice(context.locale, notices));
  if (message.size() > private_message_byte_limit(context)) co_return FrameList{};

  const bool recipient_utf8 = recipient.text_flag == 1;
  const auto text = anonymous_text_for(context, message, fields.utf8, recipient_utf8);
  if (!text) co_return FrameList{};

  DeliveryOutcome outcome = DeliveryOutcome::Offline;
  if (const auto* local = std::get_if<LocalRecipient>(&recipient.terminal)) {
    const auto shown = protocol::decode_wire_text(*text, recipient_utf8);
    if (!shown) co_return FrameList{};
    outcome = user_lookup::deliver_text_to_message_terminals(context.lookup, local->name_key, local->terminals,
                                                             kAnonymousSender, *shown, false);
  } else {
    protocol::FrameBuilder payload(kAnonymousSender.size() + 1 + text->size());
    payload.append(kAnonymousSender);
    payload.push_back(' ');
    payload.append(*text);
    auto wire = std::move(payload).finish_message(protocol::kPrivateMessageType);
    auto target = user_lookup::delivery_target_of(std::get<RemoteTerminal>(recipient.terminal));
    const auto delivery = context.lookup.delivery();
    auto delivering = session_registry::deliver_to_user(delivery, std::move(target), std::move(wire));
    outcome = co_await std::move(delivering);
  }
  switch (outcome) {
    case DeliveryOutcome::Delivered:
    case DeliveryOutcome::Forwarded:
    case DeliveryOutcome::Undeliverable:
      co_return FrameList{};
    case DeliveryOutcome::Offline:
      break;
    case DeliveryOutcome::EncodingFailed:
      // The sender learns nothing of it, and keeps its connection.
      write_message_line(context, "OPENNAP_ANONYMOUS_PRIVATE_MESSAGE_FAILED error_id=payload-too-large");
      co_return FrameList{};
  }
  co_return one_frame(not_online_notice(context.locale, notices, typed));
}

}  // namespace korvane::private_messages
