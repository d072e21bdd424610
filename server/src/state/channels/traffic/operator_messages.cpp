#include "state/channels/traffic/operator_messages.hpp"

#include <string>
#include <vector>

#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/traffic/shared_text_frames.hpp"
#include "state/channels/traffic/text_case.hpp"
#include "wire_text.hpp"

namespace korvane::channel_membership {
namespace {


// "ops/" before the sender, except for a 10208 in notice style, which names the sender plainly.
// A cloaked sender is "Cloaked/<nick>" to Moderators and above and "Operator" below.
std::string operator_sender_prefix(const ChannelOperatorMessage& message) {
  return message.ops_notice_style && !message.emote ? std::string() : std::string("ops/");
}

ChannelTextKind operator_text_kind(const ChannelOperatorMessage& message) {
  if (message.ops_notice_style) return message.emote ? ChannelTextKind::ChannelEcho : ChannelTextKind::OperatorsOnly;
  return message.emote ? ChannelTextKind::Emote : ChannelTextKind::PublicMessage;
}

struct OperatorDelivery {
  channel_notifications::DeliveryCounts counts;
  std::uint64_t skipped = 0;
};

// Under the lock: the record, the sender's right, the frames for the operator members, the
// try-sends. `text` is already decoded.
std::expected<OperatorDelivery, ChannelOperatorMessageFailure> deliver_to_operators(
    const ChannelRegistry& registry, const ChannelOperatorMessage& message, const std::string& key,
    const std::optional<std::string>& decoded_text, bool log_event) {
  rt::mpsc::DeferredWakes wakes;
  auto delivered = registry.state->with([&](ChannelRegistryState& state)
                                            -> std::expected<OperatorDelivery, ChannelOperatorMessageFailure> {
    const auto record = state.channels.find(key);
    if (record == state.channels.end()) return std::unexpected(ChannelOperatorMessageError::NoSuchChannel);
    const ChannelRecord& channel = record->second;
    if (!is_channel_operator(channel, message.sender, message.sender_level)) {
      return std::unexpected(ChannelOperatorMessageError::NotChannelOperator);
    }
    std::optional<std::string> text = decoded_text;
    if (!text) text = protocol::decode_wire_text(message.text, message.utf8);
    if (!text) return std::unexpected(ChannelOperatorMessageError::UndecodableText);
    if (message.emote && !has_cased_letter(*text)) return std::unexpected(ChannelOperatorMessageError::NoCasedLetter);
    SharedTextFrames frames(operator_text_kind(message), channel.name, std::string(message.sender),
                            message.sender_cloaked, *text, registry.payload_limit, operator_sender_prefix(message));
    OperatorDelivery result;
    result.counts = send_shared_frames(
        channel, frames,
        [&](const ChannelMember& member) { return is_channel_operator(channel, member.nickname, member.level); },
        result.skipped, wakes);
    if (log_event) {
      log_channel_event_now(registry, channel.name, message.sender_cloaked ? std::string_view("Operator") : message.sender,
                            ChannelLogEventKind::OperatorEmote, *text);
    }
    return result;
  });
  rt::mpsc::wake_from_io_job(std::move(wakes));
  if (!delivered) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*delivered);
}

std::optional<std::string> operator_channel_key(std::string_view decoded) {
  if (!channel::is_valid_channel_name(decoded)) return std::nullopt;
  return channel::channel_key(decoded);
}

}  // namespace

std::expected<ChannelTextDelivery, ChannelOperatorMessageFailure> deliver_channel_operator_message(
    const ChannelRegistry& registry, const ChannelOperatorMessage& message) {
  auto channel = protocol::decode_wire_text(message.channel, message.utf8);
  if (!channel) return std::unexpected(ChannelOperatorMessageError::UndecodableText);
  auto payload = protocol::decode_wire_text(message.payload, message.utf8);
  if (!payload) return std::unexpected(ChannelOperatorMessageError::UndecodableText);
  const auto key = operator_channel_key(*channel);
  if (!key) return std::unexpected(ChannelOperatorMessageError::NoSuchChannel);
  auto delivered = deliver_to_operators(registry, message, *key, std::nullopt, false);
  if (!delivered) return std::unexpected(delivered.error());
  report_channel_delivery(message.write_line, "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED", delivered->skipped,
                          delivered->counts, channel_notifications::NotificationKind::OperatorEmote);
  return ChannelTextDelivery{std::move(*channel), std::move(*payload)};
}

std::expected<void, ChannelOperatorMessageFailure> deliver_linked_channel_operator_message(
    const ChannelRegistry& registry, const ChannelOperatorMessage& message) {
  auto channel = protocol::decode_wire_text(message.channel, message.utf8);
  if (!channel) return std::unexpected(ChannelOperatorMessageError::UndecodableText);
  const auto key = operator_channel_key(*channel);
  if (!key) return std::unexpected(ChannelOperatorMessageError::NoSuchChannel);
  auto text = protocol::decode_wire_text(message.text, message.utf8);
  if (!text) return std::unexpected(ChannelOperatorMessageError::UndecodableText);
  if (message.emote && !has_cased_letter(*text)) return std::unexpected(ChannelOperatorMessageError::NoCasedLetter);
  auto delivered = deliver_to_operators(registry, message, *key, std::move(*text), true);
  if (!delivered) return std::unexpected(delivered.error());
  report_channel_delivery(message.write_line, "KORVANE_LINK_CHANNEL_TEXT_ENCODING_SKIPPED", delivered->skipped,
                          delivered->counts, channel_notifications::NotificationKind::OperatorEmote);
  return {};
}

}  // namespace korvane::channel_membership
