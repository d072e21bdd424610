#include "commands/linked/linked_channel_roles.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/linked/channels/linked_channel_changes.hpp"
#include "commands/linked/network_updates/link_broadcasts.hpp"
#include "commands/operator_notices/channels/channel_operator_notices.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "messages/channels/channel_public.hpp"
#include "messages/channels/channel_voice.hpp"
#include "name_key.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/member_levels.hpp"
#include "state/channels/membership/texts/notice_steps.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/traffic/notice_fanout.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::linked_commands {
namespace {

using link_events::LinkEventDisposition;

constexpr std::uint16_t kOperatorGiveType = 10204;
constexpr std::uint16_t kOperatorTakeType = 10205;
constexpr std::uint16_t kVoiceGiveType = 10211;
constexpr std::uint16_t kVoiceTakeType = 10212;

// Where a target stands in the channel, as far as this server can tell.
enum class RoleTargetStanding : std::uint8_t { NotMember = 0, Member = 1, Unknown = 2 };

struct RoleTarget {
  channel_membership::OperatorChangeTarget record;
  RoleTargetStanding standing = RoleTargetStanding::Unknown;
};

// Every name decoded with the link's encoding; none when one does not decode.
std::optional<std::vector<std::string>> decoded_names(const std::vector<protocol::Bytes>& fields, bool utf8) {
  std::vector<std::string> names;
  for (const protocol::Bytes& field : fields) {
    auto name = protocol::decode_wire_text(field.view(), utf8);
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
  }
  return names;
}

// The operator targets: each one's record (protected when it is a Moderator or above here or on
// a linked server, skipped when the name is the console's or a level's) and its standing.
std::optional<std::vector<RoleTarget>> operator_targets(const LinkedCommandContext& context,
                                                        const std::vector<std::string>& names,
                                                        std::string_view channel) {
  const auto& server = context.server;
  user_lookup::ReservedNameSources reserved;
  reserved.console_nick = server.cells.console_username;
  reserved.level_names = server.cells.level_names;
  std::vector<RoleTarget> targets;
  for (const std::string& name : names) {
    RoleTarget target;
    target.record.name = name;
    target.record.skip = user_lookup::is_reserved_nickname(reserved, name);
    auto local = server.session_registry->snapshot_primary_session_of_user(encoding::lowercase_chars(name));
    if (!local) return std::nullopt;
    if (*local) {
      const auto level = (*local)->identity.level;
      target.record.is_protected = level >= channel_membership::kModeratorLevel;
      auto status = channel_membership::query_channel_member_status(server.channels->registry, name, level, channel);
      if (status && *status) {
        target.standing = (*status)->is_member ? RoleTargetStanding::Member : RoleTargetStanding::NotMember;
      }
    }
    if (server.remote_users) {
      if (auto remote = server.remote_users->find_remote_user(name); remote && *remote) {
        target.record.is_protected =
            target.record.is_protected || (*remote)->level >= channel_membership::kModeratorLevel;
      }
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

rt::Awaitable<LinkEventDisposition> change_operators(const LinkedCommandContext& context,
                                                     link_events::BroadcastSender sender, std::string channel,
                                                     std::vector<std::string> names, bool take,
                                                     std::optional<protocol::ChangeOrder> order) {
  auto targets = operator_targets(context, names, channel);
  if (!targets) co_return LinkEventDisposition::Rejected;
  std::vector<channel_membership::OperatorChangeTarget> records;
  for (const RoleTarget& target : *targets) records.push_back(target.record);
  auto changing = channel_list::change_channel_operators_blocking(
      *context.server.channels, sender.level, channel, std::move(records), take,
      linked_channels::linked_entry_ordering(context.notices.server_name.name(), std::move(order)));
  auto changed = co_await std::move(changing);
  if (!changed) co_return LinkEventDisposition::Rejected;
  if (!changed->evaluated || !changed->name) co_return LinkEventDisposition::Applied;
  for (std::size_t i = 0; i < targets->size() && i < changed->outcomes.size(); ++i) {
    if (changed->outcomes[i] != channel_membership::OperatorChangeCode::Done) continue;
    const RoleTarget& target = (*targets)[i];
    operator_notices::send_channel_operator_notice(context.notices, sender.name, target.record.name, *changed->name,
                                                   take);
    // A member is told in the channel; one outside it only when the status was taken.
    if (target.standing == RoleTargetStanding::Member) {
      auto telling = deliver_channel_operator_notice(context, target.record.name, *changed->name, take ? 1 : 0, 1);
      co_await std::move(telling);
    } else if (target.standing == RoleTargetStanding::NotMember && take) {
      auto telling = deliver_channel_operator_notice(context, target.record.name, *changed->name, 1, 0);
      co_await std::move(telling);
    }
  }
  co_return LinkEventDisposition::Applied;
}

rt::Awaitable<LinkEventDisposition> change_voices(const LinkedCommandContext& context,
                                                  link_events::BroadcastSender sender, bool sender_cloaked,
                                                  std::string channel, std::vector<std::string> names, bool take,
                                                  std::optional<protocol::ChangeOrder> order) {
  // Taking a voice is a Moderator's; giving one is the channel operators' (the channel list decides).
  if (take && sender.level < channel_membership::kModeratorLevel) co_return LinkEventDisposition::Applied;
  const auto& server = context.server;
  channel_list::VoiceChangeRequest request{sender.name, sender.level, channel, names, take};
  const bool ordered = order.has_value();
  auto changing = channel_list::change_channel_voices_blocking(
      *server.channels, std::move(request), server.session_registry, server.remote_users,
      linked_channels::linked_entry_ordering(context.notices.server_name.name(), std::move(order)));
  auto changed = co_await std::move(changing);
  if (!changed) co_return LinkEventDisposition::Rejected;
  if (changed->status != channel_list::VoiceChangeStatus::Applied) co_return LinkEventDisposition::Applied;
  const auto& registry = server.channels->registry;
  for (std::size_t i = 0; i < changed->outcomes.size() && i < names.size(); ++i) {
    if (changed->outcomes[i] != channel_list::VoiceOutcomeCode::Changed) continue;
    const std::string target = i < changed->targets.size() ? changed->targets[i] : names[i];
    if (ordered) {
      // An ordered change may have undone one made here at the same time: the channel's operators
      // here are told of it as of a voice change made here.
      auto notices = channel_membership::build_channel_voice_notices(
          registry, changed->name, sender_cloaked ? std::string_view("Operator") : std::string_view(sender.name),
          target, !take, false);
      if (notices) {
        channel_membership::deliver_channel_notices(std::move(*notices),
                                                    channel_notifications::NotificationKind::Membership, {});
      }
    }
    auto local = server.session_registry->snapshot_primary_session_of_user(encoding::lowercase_chars(target));
    if (!local) co_return LinkEventDisposition::Rejected;
    if (!*local) continue;
    auto status =
        channel_membership::query_channel_member_status(registry, target, (*local)->identity.level, changed->name);
    if (!status) co_return LinkEventDisposition::Rejected;
    if (!*status) continue;
    const std::string actor = sender_cloaked
                                  ? std::string("Operator")
                                  : channel_membership::channel_notice_actor_name(registry, changed->name, sender.name);
    auto telling = deliver_channel_voice_notice(context, target, changed->name, actor, take ? 0 : 1,
                                                (*status)->is_member ? 1 : 0, 0);
    co_await std::move(telling);
  }
  co_return LinkEventDisposition::Applied;
}

}  // namespace

bool is_relayed_channel_role_change(std::uint16_t type) {
  return type == kOperatorGiveType || type == kOperatorTakeType || type == kVoiceGiveType || type == kVoiceTakeType;
}

rt::Awaitable<LinkEventDisposition> apply_relayed_channel_role_change(const LinkedCommandContext& context,
                                                                      link_events::BroadcastSender sender,
                                                                      std::uint16_t type, std::string client_payload,
                                                                      bool utf8, bool sender_cloaked,
                                                                      std::optional<protocol::ChangeOrder> order) {
  if (!context.server.channels || !context.server.session_registry) co_return LinkEventDisposition::Applied;
  const protocol::WireMessage message{type, protocol::Bytes::from_string(std::move(client_payload))};
  if (type == kOperatorGiveType || type == kOperatorTakeType) {
    auto decoded = protocol::decode_channel_op_change(message);
    if (!decoded) co_return LinkEventDisposition::Rejected;
    auto channel = protocol::decode_wire_text(decoded->channel.view(), utf8);
    auto names = decoded_names(decoded->users, utf8);
    if (!channel || !names) co_return LinkEventDisposition::Rejected;
    co_return co_await change_operators(context, std::move(sender), std::move(*channel), std::move(*names),
                                        type == kOperatorTakeType, std::move(order));
  }
  auto decoded = protocol::decode_channel_voice_change(message);
  if (!decoded) co_return LinkEventDisposition::Rejected;
  auto channel = protocol::decode_wire_text(decoded->channel.view(), utf8);
  auto names = decoded_names(decoded->users, utf8);
  if (!channel || !names) co_return LinkEventDisposition::Rejected;
  co_return co_await change_voices(context, std::move(sender), sender_cloaked, std::move(*channel),
                                   std::move(*names), type == kVoiceTakeType, std::move(order));
}

}  // namespace korvane::linked_commands
