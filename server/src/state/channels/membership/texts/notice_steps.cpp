#include "state/channels/membership/texts/notice_steps.hpp"

#include "state/channels/store/channel_diagnostics.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/texts/channel_frames.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/membership/member_levels.hpp"

namespace korvane::channel_membership {
namespace {

using protocol_text::Key;


std::optional<ChannelNotification> server_notice(const ChannelNoticeContext& context, const std::string& text,
                                                 const ChannelMember& member) {
  auto frame = build_channel_text_frame(ChannelTextKind::PublicMessage, context.channel, kServerSender, text,
                                        member.utf8, context.payload_limit);
  if (!frame) return std::nullopt;
  return ChannelNotification{{std::move(*frame)}, member.session, member.egress};
}

std::string_view shown_actor(bool cloaked, std::string_view actor, std::uint64_t level) {
  return cloaked && level < kModeratorLevel ? std::string_view("Operator") : actor;
}

bool is_flooder(std::string_view flooder_folded, const ChannelMember& member) {
  return encoding::lowercase_chars(member.nickname) == flooder_folded;
}

}  // namespace

std::string channel_actor_display(bool actor_cloaked, std::string_view actor, std::uint64_t recipient_level) {
  if (!actor_cloaked) return std::string(actor);
  if (recipient_level < kModeratorLevel) return "Operator";
  return "Cloaked/" + std::string(actor);
}

std::optional<ChannelNotification> kick_notice_step(const ChannelNoticeContext& context, std::string_view actor,
                                                    bool actor_cloaked, std::string_view target,
                                                    std::string_view reason, const ChannelMember& member) {
  const std::string text = protocol_text::render_protocol_text(
      Key::CHANNEL_KICK, context.locale,
      {{"actor", shown_actor(actor_cloaked, actor, member.level)}, {"target", target}, {"channel", context.channel},
       {"reason", reason}});
  return server_notice(context, text, member);
}

std::optional<ChannelNotification> level_notice_step(const ChannelNoticeContext& context, std::string_view actor,
                                                     bool actor_cloaked, std::string_view level,
                                                     const ChannelMember& member) {
  const std::string text = protocol_text::render_protocol_text(
      Key::CHANNEL_LEVEL, context.locale,
      {{"actor", shown_actor(actor_cloaked, actor, member.level)}, {"channel", context.channel}, {"level", level}});
  return server_notice(context, text, member);
}

std::optional<ChannelNotification> limit_notice_step(const ChannelNoticeContext& context, std::string_view actor,
                                                     bool actor_cloaked, std::uint16_t limit,
                                                     const ChannelMember& member) {
  const std::string limit_text = std::to_string(limit);
  const std::string text = protocol_text::render_protocol_text(
      Key::CHANNEL_LIMIT_WALLOP, context.locale,
      {{"actor", shown_actor(actor_cloaked, actor, member.level)}, {"channel", context.channel}, {"limit", limit_text}});
  return server_notice(context, text, member);
}

std::optional<ChannelNotification> topic_notice_step(const ChannelNoticeContext& context, std::string_view actor,
                                                     std::string_view actor_level, std::string_view topic,
                                                     const ChannelMember& member) {
  const std::string text = protocol_text::render_protocol_text(
      Key::CHANNEL_TOPIC, context.locale,
      {{"level", actor_level}, {"actor", actor}, {"channel", context.channel}, {"topic", topic}});
  return server_notice(context, text, member);
}

std::optional<ChannelNotification> voice_notice_step(const ChannelNoticeContext& context, const ChannelRecord& channel,
                                                     std::string_view actor, std::string_view target, bool given,
                                                     bool by_server, const ChannelMember& member) {
  if (!is_channel_operator(channel, member.nickname, member.level)) return std::nullopt;
  const Key key = !given ? Key::DEVOICE5 : by_server ? Key::VOICE5 : Key::VOICE4;
  const std::string text =
      protocol_text::render_protocol_text(key, context.locale, {{"actor", actor}, {"target", target}});
  return server_notice(context, text, member);
}

std::optional<ChannelNotification> flood_muzzle_notice(const ChannelNoticeContext& context,
                                                       std::string_view flooder_folded,
                                                       std::string_view flooder_shown, bool notify_flooder,
                                                       const ChannelMember& member) {
  const std::string text =
      notify_flooder && is_flooder(flooder_folded, member)
          ? protocol_text::render_protocol_text(Key::FLOOD_MUZZLE_TARGET, context.locale, {})
          : protocol_text::render_protocol_text(Key::FLOOD_MUZZLE_MEMBER, context.locale,
                                                {{"username", flooder_shown}});
  return server_notice(context, text, member);
}

std::expected<std::string, ChannelMembershipError> channel_actor_display_name(const ChannelRegistry& registry,
                                                                              std::string_view channel,
                                                                              std::string_view actor) {
  const auto key = channel::channel_key(channel);
  if (!key) return std::unexpected(ChannelMembershipError::InvalidChannel);
  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  auto read = registry.state->with([&](ChannelRegistryState& state) {
    const auto record = state.channels.find(*key);
    if (record == state.channels.end()) return std::string(actor);
    return channel_display_name(record->second, actor, actor, leech_identity);
  });
  if (!read) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*read);
}

std::string channel_notice_actor_name(const ChannelRegistry& registry, std::string_view channel,
                                      std::string_view actor) {
  auto shown = channel_actor_display_name(registry, channel, actor);
  if (shown) return std::move(*shown);
  channel::write_channel_diagnostic("KORVANE_CHANNEL_NOTICE_DEGRADED notice-name error=" +
                                    std::string(channel_membership_error_text(shown.error())));
  return "Operator";
}

std::vector<ChannelNotification> build_flood_muzzle_notices(const ChannelNoticeContext& context,
                                                            const ChannelRecord& channel,
                                                            std::string_view flooder_nick,
                                                            std::string_view flooder_shown, bool notify_flooder) {
  const std::string folded = encoding::lowercase_chars(flooder_nick);
  std::vector<ChannelNotification> notices;
  for (const bool flooder_pass : {true, false}) {
    for (const auto& member : channel.members) {
      if (is_flooder(folded, member) != flooder_pass) continue;
      if (auto notice = flood_muzzle_notice(context, folded, flooder_shown, notify_flooder, member)) {
        notices.push_back(std::move(*notice));
      }
    }
  }
  return notices;
}

}  // namespace korvane::channel_membership
