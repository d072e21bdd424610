// The target checks and link steps shared by kill, nuke and unregister.

#include "commands/moderation/operator_targets.hpp"

#include <utility>
#include <variant>

#include "name_key.hpp"
#include "wire_text.hpp"

namespace korvane::moderation::operator_targets {

using session_registry::LocalTarget;
using session_registry::SessionSnapshot;

RankedTarget ranked_target(user_lookup::OperatorTarget resolved) {
  RankedTarget target{.level = resolved.level, .name = std::move(resolved.name)};
  if (auto* local = std::get_if<LocalTarget>(&resolved.terminal)) {
    target.local = std::move(*local);
  } else {
    target.remote = std::move(std::get<user_lookup::RemoteTerminal>(resolved.terminal).user);
  }
  return target;
}

std::optional<SessionSnapshot> still_at_level(const ModerationContext& context, const LocalTarget& local,
                                              std::uint64_t level) {
  auto now = context.notices().registry->snapshot_session(local.snapshot.share_key);
  if (!now || !*now || (*now)->identity.level != level) return std::nullopt;
  return std::move(**now);
}

bool remote_unchanged(const ModerationContext& context, const remote_user_directory::RemoteUser& seen) {
  if (!context.standing.directory) return false;
  auto again = context.standing.directory->find_remote_user(seen.nickname);
  return again && *again && (*again)->server_id == seen.server_id && (*again)->link == seen.link &&
         (*again)->level == seen.level;
}

bool target_unchanged(const ModerationContext& context, const RankedTarget& target) {
  if (target.local) return still_at_level(context, *target.local, target.level).has_value();
  return target.remote && remote_unchanged(context, *target.remote);
}

std::shared_ptr<operator_standing::LinkBroadcaster> link_broadcaster(const ModerationContext& context) {
  return context.standing.link_broadcaster ? context.standing.link_broadcaster->take() : nullptr;
}

rt::Awaitable<std::optional<operator_standing::AttachedLinkUser>> protecting_link_entry(
    std::shared_ptr<operator_standing::LinkBroadcaster> broadcaster, bool asks, std::string name) {
  if (!broadcaster || !asks) co_return std::nullopt;
  auto listing = broadcaster->attached_link_users();
  const auto attached = co_await std::move(listing);
  const auto* entry = operator_standing::find_attached_link_user(attached, name);
  if (!entry) co_return std::nullopt;
  co_return *entry;
}

rt::Awaitable<void> relay_to_links(const ModerationContext& context,
                                   std::shared_ptr<operator_standing::LinkBroadcaster> broadcaster,
                                   std::uint16_t type, const TargetUserCommand& command, std::string_view failure) {
  if (!broadcaster) co_return;
  auto relaying = broadcaster->broadcast_client_message(type, command.actor.name, command.payload, command.actor.utf8,
                                                        !command.actor.session);
  if (!co_await std::move(relaying)) write_line(context, failure);
}

std::optional<std::string> decoded_target(const TargetUserCommand& command) {
  if (!command.target) return std::nullopt;
  return protocol::decode_wire_text(*command.target, command.actor.utf8);
}

bool names_actor(const TargetUserCommand& command, std::string_view typed) {
  return encoding::lowercase_chars(typed) == encoding::lowercase_chars(command.actor.name);
}

OperatorCommandResult protected_link_refusal(const ModerationContext& context, const ModerationActor& actor,
                                             const operator_standing::AttachedLinkUser& entry, std::uint64_t level,
                                             std::string_view name) {
  return refused(context, actor,
                 render(context, protocol_text::Key::UNREGISTER_PROTECTED_LINK,
                        {{"level_name", level_name(context, level)},
                         {"target", name},
                         {"hostname", entry.hostname},
                         {"console", entry.console}}));
}

std::string denied_with_alias(const ModerationContext& context, protocol_text::Key key) {
  return render(context, key,
                {{"server_alias", context.shown_server_name()},
                 {"access", render(context, protocol_text::Key::PERMISSION_DENIED_BODY)}});
}

}  // namespace korvane::moderation::operator_targets
