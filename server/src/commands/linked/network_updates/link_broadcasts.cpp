#include "commands/linked/network_updates/link_broadcasts.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "commands/operator_notices/terminals/terminal_notices.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "name_key.hpp"
#include "message_types.hpp"
#include "protocol/text/renderers/channel_renderers.hpp"
#include "protocol/text/text_helpers.hpp"
#include "state/channels/list/channel_list_service.hpp"

namespace korvane::linked_commands {

namespace {

// The local user a notice is for; none for a remote, unknown or unreadable name.
std::optional<std::string> local_target_key(const LinkedCommandContext& context, std::string_view target) {
  auto resolved = user_lookup::resolve_user_with_server(lookup_context(context), target);
  if (!resolved || !*resolved) return std::nullopt;
  const auto* local = std::get_if<session_registry::LocalTarget>(&(*resolved)->terminal);
  if (local == nullptr) return std::nullopt;
  return encoding::lowercase_chars(target);
}

operator_notices::TerminalNoticeContext terminal_context(const LinkedCommandContext& context) {
  operator_notices::TerminalNoticeContext terminals;
  terminals.notices = context.notices;
  terminals.directory = context.server.remote_users;
  terminals.link_route_hook = context.link_route_hook;
  if (context.server.channels) terminals.channels = &context.server.channels->registry;
  return terminals;
}

// Every session of the local user gets the text as a server notice; true when one took it.
bool notify_every_session(const LinkedCommandContext& context, const std::string& key, const std::string& text) {
  const auto outcome = user_lookup::deliver_to_user_sessions(lookup_context(context), key, protocol::kErrorMessageType,
                                                             text);
  return outcome == session_registry::DeliveryOutcome::Delivered;
}

// The notice for a target: to its sessions in the channel through `in_channel`, or rendered and
// sent to all of them; `degraded` when nobody could be told.
void deliver_target_notice(const LinkedCommandContext& context, const std::string& target,
                           std::uint8_t channel_restricted, const std::function<bool()>& in_channel,
                           const std::function<std::optional<std::string>()>& render, std::string_view degraded) {
  const std::optional<std::string> key = local_target_key(context, target);
  if (!key) return;
  bool told = false;
  if (channel_restricted == 1) {
    told = in_channel();
  } else if (const std::optional<std::string> text = render()) {
    told = notify_every_session(context, *key, *text);
  }
  if (!told) write_link_line(context, std::string(degraded) + "\n");
}

}  // namespace

privileged_link_broadcast::LinkHandoverContext link_handover(const LinkedCommandContext& context) {
  return privileged_link_broadcast::LinkHandoverContext{
      .slot = context.server.link_broadcaster,
      .diagnostics = [log = context.log](std::string_view line) {
        const std::string ended = std::string(line) + "\n";
        if (log) {
          log(ended);
        } else {
          std::fputs(ended.c_str(), stderr);
        }
      }};
}

rt::Awaitable<void> broadcast_privileged_link_message(const LinkedCommandContext& context, std::uint16_t type,
                                                      std::string first, std::string second,
                                                      std::uint8_t relay_mode) {
  privileged_link_broadcast::LinkHandoverContext handover = link_handover(context);
  co_await privileged_link_broadcast::broadcast_privileged_link_command(std::move(handover), type, std::move(first),
                                                                        std::move(second), relay_mode);
}

rt::Awaitable<void> broadcast_channel_link_message(const LinkedCommandContext& context, std::uint8_t join,
                                                   std::string nickname, std::string channel,
                                                   std::uint8_t operator_flag, std::uint8_t voice_flag) {
  privileged_link_broadcast::LinkHandoverContext handover = link_handover(context);
  const auto kind = join == 1 ? privileged_link_broadcast::ChannelMembershipKind::Join
                              : privileged_link_broadcast::ChannelMembershipKind::Part;
  co_await privileged_link_broadcast::broadcast_channel_membership_event(
      std::move(handover), std::move(channel), std::move(nickname), kind, operator_flag != 0, voice_flag != 0);
}

rt::Awaitable<void> deliver_channel_voice_notice(const LinkedCommandContext& context, std::string target,
                                                 std::string channel, std::string actor, std::uint8_t given,
                                                 std::uint8_t channel_restricted, std::uint8_t by_server) {
  const protocol_text::ProtocolLocale language = context.server.protocol_locale;
  const operator_notices::VoiceNotice notice{.language = language,
                                             .actor = actor,
                                             .channel_text = channel,
                                             .voiced = given == 1,
                                             .by_server = given == 1 && by_server == 1,
                                             .channel_message = true};
  deliver_target_notice(
      context, target, channel_restricted,
      [&] { return operator_notices::notify_voice_change_terminals(terminal_context(context), target, channel, notice); },
      [&] {
        return protocol_text::render_voice_target_text(language, true, notice.voiced, notice.by_server, actor, channel);
      },
      kVoiceNoticeDegraded);
  co_return;
}

rt::Awaitable<void> deliver_channel_operator_notice(const LinkedCommandContext& context, std::string target,
                                                    std::string channel, std::uint8_t taken,
                                                    std::uint8_t channel_restricted) {
  const protocol_text::ProtocolLocale language = context.server.protocol_locale;
  const operator_notices::OperatorChangeNotice notice{
      .language = language, .channel_text = channel, .removed = taken == 1, .channel_message = true};
  deliver_target_notice(
      context, target, channel_restricted,
      [&] {
        return operator_notices::notify_operator_change_terminals(terminal_context(context), target, channel, notice);
      },
      [&] {
        return notice.removed ? protocol_text::render_chandeop2_text(language, true, channel)
                              : protocol_text::render_chanop2_text(language, true, channel);
      },
      kOperatorNoticeDegraded);
  co_return;
}

}  // namespace korvane::linked_commands
