#include "commands/linked/channels/linked_channel_creation.hpp"

#include <optional>
#include <utility>

#include "commands/operator_notices/channels/channel_operator_notices.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/linked_channels.hpp"
#include "state/channels/store/channel_name.hpp"
#include "wire_text.hpp"

namespace korvane::linked_channels {

LinkedChannelCreation create_channel_for_linked_user(const LinkChannelContext& context, std::uint64_t generation,
                                                     std::string_view creator, std::uint64_t creator_level,
                                                     std::string channel) {
  if (creator_level < kModeratorLevel) return {};
  if (!context.channels) return {.failed = true};
  const auto created = channel_membership::apply_inbound_channel_definition(context.channels->registry, generation,
                                                                            channel);
  if (!created) return {.failed = true};
  if (!*created) return {};
  const std::string level = context.level_names
                                ? user_lookup::level_display_name(*context.level_names,
                                                                  static_cast<std::uint8_t>(creator_level))
                                : std::to_string(creator_level);
  operator_notices::send_channel_created_notice(context.notices, level, creator, channel);
  return {.created = true};
}

link_events::LinkEventDisposition apply_relayed_channel_creation(const LinkChannelContext& context,
                                                                 const link_events::BroadcastSender& sender,
                                                                 std::string_view client_payload, bool utf8) {
  std::optional<std::string> channel = protocol::decode_wire_text(client_payload, utf8);
  if (!channel || !channel::is_valid_channel_name(*channel)) return link_events::LinkEventDisposition::Rejected;
  const LinkedChannelCreation creation =
      create_channel_for_linked_user(context, sender.generation, sender.name, sender.level, std::move(*channel));
  return creation.failed ? link_events::LinkEventDisposition::Rejected : link_events::LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_channels
