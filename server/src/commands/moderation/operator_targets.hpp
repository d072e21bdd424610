#pragma once
// What the operations on a named user (kill, nuke, unregister) share between their checks and
// their effects: the target as it was ranked, the re-reads that tell whether it is still the
// one ranked, the link broadcaster taken once per command, the relay of the command text to the
// linked servers and the refusal that names a user the linked servers protect. Moderation-internal.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/moderation/moderation_context.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "rt/awaitable.hpp"

namespace korvane::moderation {

// The input of a kill, nuke or unregister: "<target> [<reason>]".
struct TargetUserCommand {
  ModerationActor actor;
  std::optional<std::string> target;  // the first argument's bytes; none: the command had none
  // The whole argument text as received (the target, a blank and the reason); the linked servers
  // get it unchanged and the reason is read from it.
  std::string payload;
};

namespace operator_targets {

// The target as it was ranked: a local session (its primary terminal) or a linked server's user.
struct RankedTarget {
  std::uint64_t level = 0;
  std::string name;  // the display name
  std::optional<session_registry::LocalTarget> local;
  std::optional<remote_user_directory::RemoteUser> remote;
};

RankedTarget ranked_target(user_lookup::OperatorTarget resolved);

// The primary terminal read again; none when it left, changed level or the registry failed.
std::optional<session_registry::SessionSnapshot> still_at_level(const ModerationContext& context,
                                                                const session_registry::LocalTarget& local,
                                                                std::uint64_t level);

// Whether the linked server's user is still the one ranked: same server, link and level.
bool remote_unchanged(const ModerationContext& context, const remote_user_directory::RemoteUser& seen);

// Whether the ranked target is still there as ranked (a local primary terminal or a linked user).
bool target_unchanged(const ModerationContext& context, const RankedTarget& target);

std::shared_ptr<operator_standing::LinkBroadcaster> link_broadcaster(const ModerationContext& context);

// The entry under which the linked servers are attached with the name, when `asks` (an actor of
// this server: a linked server's operator is not shown them); none without a broadcaster.
rt::Awaitable<std::optional<operator_standing::AttachedLinkUser>> protecting_link_entry(
    std::shared_ptr<operator_standing::LinkBroadcaster> broadcaster, bool asks, std::string name);

// Hands the command's text to the linked servers under the actor's name; a failure writes the line.
rt::Awaitable<void> relay_to_links(const ModerationContext& context,
                                   std::shared_ptr<operator_standing::LinkBroadcaster> broadcaster,
                                   std::uint16_t type, const TargetUserCommand& command, std::string_view failure);

// The target's text decoded in the actor's encoding; none when absent or undecodable.
std::optional<std::string> decoded_target(const TargetUserCommand& command);

// Whether the typed target is the actor's own name (compared folded).
bool names_actor(const TargetUserCommand& command, std::string_view typed);

// UNREGISTER_PROTECTED_LINK for a target at `level` under `name`, naming the server and console
// the linked servers are attached with.
OperatorCommandResult protected_link_refusal(const ModerationContext& context, const ModerationActor& actor,
                                             const operator_standing::AttachedLinkUser& entry, std::uint64_t level,
                                             std::string_view name);

// "[<server alias>] ... failed: permission denied" of the key (nuke or unregister).
std::string denied_with_alias(const ModerationContext& context, protocol_text::Key key);

inline OperatorCommandResult dropped() { return result_of(ModerationOutcome::Failed); }

}  // namespace operator_targets
}  // namespace korvane::moderation
