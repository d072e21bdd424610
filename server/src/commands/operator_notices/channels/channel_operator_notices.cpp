#include "commands/operator_notices/channels/channel_operator_notices.hpp"

#include <optional>
#include <string>
#include <utility>

#include "protocol/text/catalog.hpp"

namespace korvane::operator_notices {
namespace {

using protocol_text::Key;

struct ChannelNoticeParts {
  NoticeKind kind;
  std::string_view actor;
  std::string_view target;
  std::optional<std::pair<NoticeField, std::string_view>> field;
  std::string_view failure_code;
};

void deliver_channel_operator_notice(const NoticeDeliveryContext& context, const std::string& text,
                                     const ChannelNoticeParts& parts) {
  OperatorNotice notice{.kind = parts.kind,
                        .actor_is_user = true,
                        .actor = std::string(parts.actor),
                        .target = std::string(parts.target),
                        .fields = {}};
  if (parts.field) add_notice_field(notice, parts.field->first, parts.field->second);
  const RecipientList recipients = context.registry->collect_category_wallop_recipients(kChannelNoticeCategory);
  (void)deliver_operator_notice(context, kChannelNoticeCategory, recipients, text, parts.failure_code,
                                std::move(notice));
}

}  // namespace

void send_channel_created_notice(const NoticeDeliveryContext& context, std::string_view actor_level,
                                 std::string_view actor, std::string_view channel) {
  const std::string text = protocol_text::render_protocol_text(
      Key::CHANNEL_CREATED_WALLOP, context.locale,
      {{"actor", actor}, {"actor_level", actor_level}, {"channel", channel}});
  deliver_channel_operator_notice(
      context, text, {NoticeKind::channelCreate, actor, channel, std::nullopt, "KORVANE_CHANNEL_CREATED_NOTICE_DEGRADED"});
}

void send_channel_drop_notice(const NoticeDeliveryContext& context, std::string_view actor, std::string_view channel,
                              std::string_view reason) {
  const std::string text = protocol_text::render_protocol_text(
      Key::CHANNEL_DROP_WALLOP, context.locale, {{"actor", actor}, {"channel", channel}, {"reason", reason}});
  deliver_channel_operator_notice(context, text,
                                  {NoticeKind::channelDrop, actor, channel, std::pair{NoticeField::reason, reason},
                                   "KORVANE_CHANNEL_DROP_NOTICE_DEGRADED"});
}

void send_channel_clear_notice(const NoticeDeliveryContext& context, protocol_text::ProtocolLocale locale,
                               std::string_view actor, std::string_view channel, std::string_view reason) {
  const std::string text = protocol_text::render_protocol_text(
      Key::CHANNEL_CLEAR_WALLOP, locale, {{"actor", actor}, {"channel", channel}, {"reason", reason}});
  deliver_channel_operator_notice(context, text,
                                  {NoticeKind::channelClear, actor, channel, std::pair{NoticeField::reason, reason},
                                   "KORVANE_CHANNEL_CLEAR_NOTICE_DEGRADED"});
}

void send_channel_mode_notice(const NoticeDeliveryContext& context, std::string_view actor, std::string_view channel,
                              std::string_view changes) {
  const std::string text = protocol_text::render_protocol_text(
      Key::CHANNEL_MODE_WALLOP, context.locale, {{"actor", actor}, {"changes", changes}, {"channel", channel}});
  deliver_channel_operator_notice(context, text,
                                  {NoticeKind::channelMode, actor, channel, std::pair{NoticeField::mode, changes},
                                   "KORVANE_CHANNEL_MODE_NOTICE_DEGRADED"});
}

void send_channel_topic_notice(const NoticeDeliveryContext& context, std::string_view actor_level,
                               std::string_view actor, std::string_view channel, std::string_view topic) {
  const std::string text = protocol_text::render_protocol_text(
      Key::CHANNEL_TOPIC, context.locale,
      {{"actor", actor}, {"channel", channel}, {"level", actor_level}, {"topic", topic}});
  deliver_channel_operator_notice(context, text,
                                  {NoticeKind::channelTopic, actor, channel, std::pair{NoticeField::topic, topic},
                                   "KORVANE_CHANNEL_TOPIC_NOTICE_DEGRADED"});
}

void send_channel_operator_notice(const NoticeDeliveryContext& context, std::string_view actor,
                                  std::string_view target, std::string_view channel, bool removed) {
  const std::string text = protocol_text::render_protocol_text(
      removed ? Key::CHANDEOP : Key::CHANOP, context.locale,
      {{"actor", actor}, {"target", target}, {"channel", channel}});
  deliver_channel_operator_notice(
      context, text,
      {removed ? NoticeKind::channelOperatorRemove : NoticeKind::channelOperatorAdd, actor, target,
       std::pair{NoticeField::channel, channel}, "KORVANE_CHANNEL_OPERATOR_NOTICE_DEGRADED"});
}

}  // namespace korvane::operator_notices
