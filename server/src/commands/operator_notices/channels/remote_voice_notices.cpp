#include "commands/operator_notices/channels/remote_voice_notices.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "message_types.hpp"
#include "protocol/text/renderers/channel_renderers.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::operator_notices {

rt::Awaitable<void> notify_remote_voice_operators(RemoteVoiceNoticeContext context, std::string channel,
                                                  std::function<std::string()> actor_shown, std::string target,
                                                  bool given, bool by_server) {
  const auto& directory = context.lookup.directory;
  if (!directory || context.channels == nullptr) co_return;
  const auto write = [&](std::string_view line) {
    if (context.write_line) context.write_line(line);
  };
  auto members = directory->collect_remote_channel_members(channel);
  if (!members) {
    write("KORVANE_CHANNEL_VOICE_NOTICE_DEGRADED remote-operator-list");
    co_return;
  }
  if (members->empty()) co_return;
  const auto& registry = *context.channels;
  auto target_shown = channel_membership::member_display_name_in_channel(registry, channel, target);
  if (!target_shown) {
    write("KORVANE_CHANNEL_VOICE_NOTICE_DEGRADED notice-name error=" +
          std::string(channel_membership::channel_membership_error_name(target_shown.error())));
    co_return;
  }
  const std::string actor = actor_shown ? actor_shown() : std::string();
  for (const auto& member : *members) {
    auto status = channel_membership::query_channel_member_status(registry, member.nickname, member.level, channel);
    if (!status || !*status || !(*status)->is_operator) continue;
    auto resolved = user_lookup::resolve_user_with_server(context.lookup, member.nickname);
    if (!resolved || !*resolved || !std::holds_alternative<user_lookup::RemoteTerminal>((*resolved)->terminal)) continue;
    const bool utf8 = (*resolved)->text_flag == 1;
    auto text = protocol_text::render_voice_channel_text(context.language, utf8, given, by_server, actor, *target_shown);
    auto channel_bytes = protocol::encode_client_text_owned(channel, utf8);
    if (!text || !channel_bytes) continue;
    protocol::WireMessage message{.type = protocol::kPublicMessageRelayType,
                                  .payload = protocol::Bytes::from_string(*channel_bytes + " Server " + *text)};
    // Named: the delivery runs after this statement, so it must not borrow a temporary.
    const auto delivery = context.lookup.delivery();
    auto delivering = session_registry::deliver_to_user(
        delivery, user_lookup::delivery_target_of((*resolved)->terminal), std::move(message));
    const auto outcome = co_await std::move(delivering);
    if (outcome != session_registry::DeliveryOutcome::Delivered) {
      write("KORVANE_CHANNEL_VOICE_NOTICE_DEGRADED remote-operator-delivery");
    }
  }
}

}  // namespace korvane::operator_notices
