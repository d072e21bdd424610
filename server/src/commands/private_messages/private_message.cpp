#include "commands/private_messages/private_message.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "frame.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "protocol/text/renderers/channel_renderers.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "wire_text.hpp"

namespace korvane::private_messages {
namespace {

using user_lookup::LocalRecipient;
using user_lookup::MessageRecipient;
using user_lookup::RemoteTerminal;
using session_registry::DeliveryOutcome;
using session_registry::SessionProfile;

constexpr std::uint8_t kModeratorLevel = 2;
constexpr std::string_view kRtfSignature = "{\\rtf";

// Empty, or nothing but spaces and control bytes.
bool is_blank_message(std::string_view encoded) {
  return std::ranges::all_of(encoded, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

bool rtf_allowed(const PrivateMessageContext& context) {
  return context.rtf_enabled && context.rtf_enabled->load(std::memory_order_relaxed);
}

bool msgserv_on(const PrivateMessageContext& context) {
  return !context.msgserv_enabled || context.msgserv_enabled->load(std::memory_order_relaxed);
}

// A Leech's "// WantQueue": 609 with the message as received, then the refusal naming the Leech
// level.
FrameList leech_queue_replies(const PrivateMessageContext& context, const PrivateMessageFields& fields) {
  FrameList frames;
  const std::size_t limit = message_payload_limit(context);
  if (auto frame = protocol::encode_frame_bytes(protocol::kAcceptFailedType, fields.payload, limit)) {
    frames.push_back(std::move(*frame));
  }
  const std::string leech = context.level_names
                                ? user_lookup::level_display_name(*context.level_names, 0)
                                : std::string(open_nap_settings::kBuiltInLevelNames[0]);
  if (auto text = protocol_text::render_role_name_text(context.locale, fields.utf8, leech)) {
    if (auto frame = protocol::encode_error_message(*text, limit)) frames.push_back(std::move(*frame));
  }
  return frames;
}

// The name the sender's other terminals show as the recipient.
std::string recipient_name_of(const MessageRecipient& recipient) {
  if (const auto* local = std::get_if<LocalRecipient>(&recipient.terminal)) return local->display_name;
  return std::get<RemoteTerminal>(recipient.terminal).user.nickname;
}

// The context and the fields are the caller's and outlive the state: the command's coroutine
// keeps them in its own frame, the in-memory answer on its caller's stack.
struct MessageState {
  const PrivateMessageContext& context;
  const PrivateMessageFields& fields;
  SessionProfile sender;
  SenderNotices notices;
  std::string nickname;  // the target, decoded
  std::string text;      // the message, decoded

  std::optional<protocol::Bytes> not_online() const {
    return not_online_notice(context.locale, notices, fields.target);
  }

  void copy_to_other_terminals(std::string_view resolved_name) const {
    session_registry::ImCopySettings settings{context.consent_enabled, read_consent_reply_name(context),
                                              message_payload_limit(context)};
    session_registry::copy_im_to_other_terminals(*context.lookup.registry, settings, sender.handle,
                                                 sender.display_name, resolved_name, nickname, text);
  }
};

FrameList single(std::optional<protocol::Bytes> frame) {
  FrameList frames;
  push_frame(frames, std::move(frame));
  return frames;
}


// Step 7a: nobody of that name here or on a linked server, but a guild peer hosts a user of that
// name. The answer, or none when the guild holds no such user. A muzzled sender is refused as for
// a user here; otherwise the sender's other terminals show the message and the peer takes it, or
// the sender hears that the user is not online. Never stored: the name is the guild user's.
std::optional<FrameList> to_guild_user(const MessageState& state) {
  if (!state.context.guild_presence || !state.context.guild_presence(state.nickname)) return std::nullopt;
  if (state.sender.muzzled) return single(permission_denied_notice(state.context.locale, state.notices));
  state.copy_to_other_terminals(state.nickname);
  if (state.context.guild_relay && state.context.guild_relay(state.sender.display_name, state.nickname, state.text)) {
    return FrameList{};
  }
  return single(state.not_online());
}

// Step 7: nobody of that name here or on a linked server.
rt::Awaitable<MessageReply> to_absent_user(MessageState state) {
  if (auto answered = to_guild_user(state)) co_return std::move(*answered);
  FrameList frames = single(state.not_online());
  if (state.fields.text == kQueueRequestSpaced) co_return frames;
  state.copy_to_other_terminals(state.nickname);
  if (!msgserv_on(state.context) || !state.context.offline_write) co_return frames;
  OfflineMessageRequest request{state.sender.display_name, state.nickname, state.text,
                                state.fields.target + " " + state.fields.text, state.fields.utf8};
  auto writing = state.context.offline_write(std::move(request));
  FrameList stored = co_await std::move(writing);
  for (auto& frame : stored) frames.push_back(std::move(frame));
  co_return frames;
}

// Step 8: a queue request to a user who is online. None: go on as with any message.
rt::Awaitable<std::optional<MessageReply>> check_queue_request(const MessageState& state,
                                                               const MessageRecipient& recipient) {
  auto* checks = state.context.queue_checks.get();
  if (checks == nullptr) co_return std::nullopt;
  switch (checks->membership_gate(state.sender.handle, state.sender.level)) {
    case MembershipGate::Pass:
      break;
    case MembershipGate::Fail: {
      FrameList frames;
      if (auto text = protocol_text::render_membership_gate_required_text(state.context.locale, state.fields.utf8)) {
        if (auto frame = protocol::encode_error_message(*text, message_payload_limit(state.context))) {
          frames.push_back(std::move(*frame));
        }
      }
      co_return MessageReply(std::move(frames));
    }
    case MembershipGate::Unknown:
      co_return MessageReply(std::unexpected(MessageError::Unavailable));
  }
  bool exempt = state.sender.level >= kModeratorLevel;
  if (!exempt) {
    auto asking = checks->is_friend_user(state.sender.display_name);
    exempt = co_await std::move(asking);
  }
  bool counted = true;
  if (const auto* local = std::get_if<LocalRecipient>(&recipient.terminal)) {
    const auto listed = state.context.lookup.registry->hotlist_contains_name(
        local->name_key, encoding::lowercase_chars(state.sender.display_name));
    counted = !listed || !*listed;
  }
  const QueueLimitAnswer answer = checks->check_transfer_request_limit(state.sender.display_name, exempt, counted);
  if (answer.verdict == 0) co_return std::nullopt;
  if (answer.verdict == 1) co_return MessageReply(FrameList{});
  auto acting = checks->apply_transfer_flood_action(answer, state.sender.display_name);
  co_return MessageReply(co_await std::move(acting));
}

// Step 14 for a user on a linked server: "<sender> <text>" in the encoding of that user's server.
rt::Awaitable<DeliveryOutcome> deliver_to_remote(const MessageState& state, const MessageRecipient& recipient) {
  const bool utf8 = recipient.text_flag == 1;
  auto name = protocol::encode_wire_text(state.sender.display_name, utf8);
  auto text = protocol::encode_wire_text(state.text, utf8);
  if (!name || !text) co_return DeliveryOutcome::EncodingFailed;
  protocol::FrameBuilder payload(name->size() + 1 + text->size());
  payload.append(name->view());
  payload.push_back(' ');
  payload.append(text->view());
  auto message = std::move(payload).finish_message(protocol::kPrivateMessageType);
  auto target = user_lookup::delivery_target_of(std::get<RemoteTerminal>(recipient.terminal));
  const auto delivery = state.context.lookup.delivery();
  auto delivering = session_registry::deliver_to_user(delivery, std::move(target), std::move(message));
  co_return co_await std::move(delivering);
}

// Steps 9 to 13 for a user who is here or on a linked server: the muzzle, the copy to the
// sender's other terminals, MSG hidden, the cloak and the ignore list. An answer ends the message
// there; none: it goes on to the recipient.
std::optional<MessageReply> screen_found_user(const MessageState& state, const MessageRecipient& recipient) {
  if (state.sender.muzzled && recipient.level < kModeratorLevel) {
    if (recipient.msg_off) return MessageReply(FrameList{});
    return MessageReply(single(permission_denied_notice(state.context.locale, state.notices)));
  }
  state.copy_to_other_terminals(recipient_name_of(recipient));
  if (recipient.msg_off) return MessageReply(FrameList{});
  if (recipient.level >= kModeratorLevel && recipient.cloaked && state.sender.level < kModeratorLevel) {
    return MessageReply(single(state.not_online()));
  }
  if (state.sender.level < kModeratorLevel) {
    const auto* local = std::get_if<LocalRecipient>(&recipient.terminal);
    const std::string key = local ? local->name_key : encoding::lowercase_chars(state.nickname);
    const auto ignored = state.context.lookup.registry->user_ignores_name(key, state.sender.display_name);
    if (!ignored) return MessageReply(std::unexpected(MessageError::Unavailable));
    if (*ignored) return MessageReply(single(state.not_online()));
  }
  return std::nullopt;
}

// Step 15: the sender hears only of a recipient who turned out to be gone.
FrameList delivery_reply(const MessageState& state, DeliveryOutcome outcome) {
  switch (outcome) {
    case DeliveryOutcome::Delivered:
    case DeliveryOutcome::Forwarded:
    case DeliveryOutcome::Undeliverable:
    case DeliveryOutcome::EncodingFailed:
      return FrameList{};
    case DeliveryOutcome::Offline:
      break;
  }
  return single(state.not_online());
}

// Steps 9 to 15 for a user who is here: nothing in them waits.
MessageReply to_local_user(const MessageState& state, const MessageRecipient& recipient,
                           const LocalRecipient& local) {
  if (auto screened = screen_found_user(state, recipient)) return std::move(*screened);
  const DeliveryOutcome outcome = user_lookup::deliver_text_to_message_terminals(
      state.context.lookup, local.name_key, local.terminals, state.sender.display_name, state.text, true);
  return delivery_reply(state, outcome);
}

bool is_queue_request_text(std::string_view text) { return text == kQueueRequest || text == kQueueRequestSpaced; }

// Steps 8 to 15: the recipient is here or on a linked server.
rt::Awaitable<MessageReply> to_found_user(MessageState state, MessageRecipient recipient) {
  if (is_queue_request_text(state.fields.text)) {
    auto checking = check_queue_request(state, recipient);
    auto decided = co_await std::move(checking);
    if (decided) co_return std::move(*decided);
  }
  if (const auto* local = std::get_if<LocalRecipient>(&recipient.terminal)) {
    co_return to_local_user(state, recipient, *local);
  }
  if (auto screened = screen_found_user(state, recipient)) co_return std::move(*screened);
  auto delivering = deliver_to_remote(state, recipient);
  const DeliveryOutcome outcome = co_await std::move(delivering);
  // A link that cannot carry the message leaves the user as unreachable as one who is nowhere.
  if (outcome == DeliveryOutcome::Undeliverable) co_return single(state.not_online());
  co_return delivery_reply(state, outcome);
}

// Steps 1 to 6: the sender's profile and the checks of the text, all in memory. The state to go
// on with, or the answer that ends the message.
using CheckedMessage = std::variant<MessageReply, MessageState>;

CheckedMessage check_message(const PrivateMessageContext& context, const PrivateMessageFields& fields) {
  const auto profile = context.lookup.registry->read_session_profile(fields.sender);
  if (!profile) return MessageReply(std::unexpected(MessageError::Unavailable));
  if (!*profile) return MessageReply(std::unexpected(MessageError::SenderGone));
  auto nickname = protocol::decode_wire_text(fields.target, fields.utf8);
  auto text = protocol::decode_wire_text(fields.text, fields.utf8);
  if (!nickname || !text) return MessageReply(FrameList{});
  const auto encoded = protocol::encode_wire_text(*text, fields.utf8);
  if (!encoded) return MessageReply(FrameList{});
  if (encoded->size() == 0 || encoded->size() > private_message_byte_limit(context) ||
      is_blank_message(encoded->view())) {
    return MessageReply(FrameList{});
  }
  if (!rtf_allowed(context) && text->find(kRtfSignature) != std::string::npos) return MessageReply(FrameList{});
  if ((*profile)->level == 0 && fields.text == kQueueRequestSpaced) {
    return MessageReply(leech_queue_replies(context, fields));
  }
  SenderNotices notices{message_payload_limit(context), fields.utf8, (*profile)->hides_error, fields.notice_route};
  return MessageState{context, fields, std::move(**profile), std::move(notices), std::move(*nickname),
                      std::move(*text)};
}

}  // namespace

rt::Awaitable<MessageReply> send_private_message(PrivateMessageContext context, PrivateMessageFields fields) {
  CheckedMessage checked = check_message(context, fields);
  if (auto* answer = std::get_if<MessageReply>(&checked)) co_return std::move(*answer);
  MessageState& state = std::get<MessageState>(checked);
  auto recipient = user_lookup::resolve_message_recipient(context.lookup, state.nickname);
  if (!recipient) co_return std::unexpected(MessageError::Unavailable);
  if (!*recipient) {
    auto replying = to_absent_user(std::move(state));
    co_return co_await std::move(replying);
  }
  auto replying = to_found_user(std::move(state), std::move(**recipient));
  co_return co_await std::move(replying);
}

std::optional<MessageReply> answer_private_message_in_memory(const PrivateMessageContext& context,
                                                             const PrivateMessageFields& fields) {
  CheckedMessage checked = check_message(context, fields);
  if (auto* answer = std::get_if<MessageReply>(&checked)) return std::move(*answer);
  // A queue request may ask the friend list, and may demote or ban.
  if (is_queue_request_text(fields.text)) return std::nullopt;
  const MessageState& state = std::get<MessageState>(checked);
  auto recipient = user_lookup::resolve_message_recipient(context.lookup, state.nickname);
  if (!recipient) return MessageReply(std::unexpected(MessageError::Unavailable));
  // Nobody of that name here: a guild peer's user of that name is answered as in to_absent_user;
  // otherwise MsgServ may store it, which waits.
  if (!*recipient) {
    if (auto answered = to_guild_user(state)) return MessageReply(std::move(*answered));
    return std::nullopt;
  }
  // A user on a linked server.
  const auto* local = std::get_if<LocalRecipient>(&(*recipient)->terminal);
  if (local == nullptr) return std::nullopt;
  return to_local_user(state, **recipient, *local);
}

}  // namespace korvane::private_messages
