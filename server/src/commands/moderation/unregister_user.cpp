// The unregister: ranking of the online user and the stored account, the re-reads, then the
// account's retirement, the demotion of the live user, the 8124 relay and the LEVEL notice.

#include "commands/moderation/unregister_user.hpp"

#include <utility>

#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/operator_notice.hpp"
#include "commands/operator_standing/user_muzzle.hpp"
#include "message_types.hpp"

namespace korvane::moderation {
namespace {

using protocol_text::Key;
using namespace operator_targets;

// Whether the demotion left the target as asked: demoted, already an unregistered User, or gone.
bool demote_online_target(const ModerationContext& context, const ModerationActor& actor, const RankedTarget& target) {
  using session_registry::UnregisterOutcome;
  if (target.local) {
    const session_registry::CommandActor acting{actor.session, static_cast<std::uint8_t>(actor.level)};
    auto demoted = context.notices().registry->mark_session_unregistered(acting, target.local->handle);
    return demoted && (*demoted == UnregisterOutcome::Changed || *demoted == UnregisterOutcome::Unchanged ||
                       *demoted == UnregisterOutcome::NotFound);
  }
  if (!context.standing.directory || !target.remote) return false;
  using remote_user_directory::DemoteResult;
  auto demoted = context.standing.directory->demote_remote_user(target.remote->nickname, target.remote->link,
                                                                target.remote->server_id, actor.level, std::nullopt);
  return demoted && *demoted != DemoteResult::Refused;
}

void tell_level_watchers(const ModerationContext& context, const TargetUserCommand& command, std::string_view target) {
  const std::string reason = operator_standing::muzzle_reason(command.payload, command.actor.utf8);
  const std::string text = render(context, Key::UNREGISTER_WALLOP,
                                  {{"actor", command.actor.name}, {"target", target}, {"reason", reason}});
  operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::unregister,
                                          .actor_is_user = true,
                                          .actor = command.actor.name,
                                          .target = std::string(target),
                                          .fields = {}};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, reason);
  operator_notices::send_level_wallop(context.notices(), text, std::move(notice));
}

}  // namespace

rt::Awaitable<OperatorCommandResult> execute_unregister_command(ModerationContext context,
                                                                TargetUserCommand command) {
  // Refusals are always a 404, whatever route the command came by.
  ModerationActor actor = command.actor;
  actor.reply_route.reset();
  if (!context.notices().registry || !context.standing.accounts) co_return dropped();
  const auto denied = [&] {
    return refused(context, actor, denied_with_alias(context, Key::UNREGISTER_PERMISSION_DENIED));
  };
  if (actor.level < kLevelModerator) co_return denied();
  const auto typed = decoded_target(command);
  if (!typed) co_return refused(context, actor, Key::SHARE_INVALID_ARGUMENTS);
  auto broadcaster = link_broadcaster(context);
  auto protecting = protecting_link_entry(broadcaster, !actor.origin, *typed);
  const std::optional<operator_standing::AttachedLinkUser> protected_entry = co_await std::move(protecting);

  auto resolved = user_lookup::resolve_operator_target(context.standing.lookup(), *typed);
  if (!resolved) co_return dropped();
  // The own name counts as not online: an operator's own session is never demoted here.
  std::optional<RankedTarget> online;
  if (*resolved && !names_actor(command, *typed)) online = ranked_target(std::move(**resolved));
  if (online) {
    if (online->level >= actor.level) co_return denied();
    if (online->level >= kLevelAdmin && protected_entry) {
      co_return protected_link_refusal(context, actor, *protected_entry, online->level, online->name);
    }
  }

  auto looking = login_auth::find_account_for_operator(*context.standing.accounts, *typed);
  auto account = co_await std::move(looking);
  if (!account) co_return dropped();
  if (*account) {
    const accounts::RegisteredUser& stored = **account;
    if (stored.level >= actor.level) co_return refused(context, actor, Key::PERMISSION_DENIED_BODY);
    if (stored.level >= kLevelAdmin && protected_entry) {
      co_return protected_link_refusal(context, actor, *protected_entry, stored.level, *typed);
    }
  } else if (!online) {
    // A linked server's operator is answered through its link, with the one frame its caller
    // routes to it; an actor here is told nothing.
    if (!actor.origin) co_return result_of(ModerationOutcome::Refused);
    co_return result_of(ModerationOutcome::Refused,
                        plain_error_reply(context, render(context, Key::NO_SUCH_USER), actor.utf8));
  }

  // The last reads before any change: the target as ranked, the actor as it acted.
  if (online && !target_unchanged(context, *online)) co_return dropped();
  if (!is_actor_still_current(context, actor)) co_return dropped();

  if (*account) {
    auto retiring = login_auth::withdraw_registration(*context.standing.accounts, (*account)->id);
    auto retired = co_await std::move(retiring);
    if (!retired) {
      write_line(context, "KORVANE_UNREGISTER_DEGRADED account-state");
      co_return dropped();
    }
    // A linked server's unregister reaches the links as its own broadcast, not as a change here.
    if (!actor.origin && context.standing.account_sync) context.standing.account_sync((*account)->username);
  }
  // The demotion checks the rank once more under the registry's lock; a target raised meanwhile
  // keeps its level, and nothing is told.
  if (online && !demote_online_target(context, actor, *online)) co_return dropped();

  co_await relay_to_links(context, broadcaster, protocol::kUnregisterUserType, command,
                          "KORVANE_UNREGISTER_DEGRADED link-broadcast");
  tell_level_watchers(context, command, *typed);
  co_return result_of(ModerationOutcome::Applied);
}

}  // namespace korvane::moderation
