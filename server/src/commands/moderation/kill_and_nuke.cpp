// The kill and the nuke: resolution and every rank check first, the actor's re-check next, then
// the link relay, the end of the sessions, the account's retirement and the operators' notice.

#include "commands/moderation/kill_and_nuke.hpp"

#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/operator_notices/terminals/terminal_disconnects.hpp"
#include "commands/moderation/operator_targets.hpp"
#include "commands/operator_standing/user_muzzle.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "wire_text.hpp"

namespace korvane::moderation {
namespace {

using protocol_text::Key;
using session_registry::EgressMessage;
using session_registry::LocalTarget;
using session_registry::SessionSnapshot;
using namespace operator_targets;

std::vector<SessionSnapshot> siblings_of(const ModerationContext& context, const LocalTarget& local) {
  auto others = context.notices().registry->other_terminals_of_session(local.handle);
  if (others) return std::move(*others);
  write_line(context, "KORVANE_MULTI_LOGIN_DEGRADED error_id=other-terminals");
  return {};
}

operator_notices::DisconnectContext disconnect_context(const ModerationContext& context) {
  return operator_notices::DisconnectContext{.registry = context.notices().registry,
                                             .max_payload = context.notices().max_payload,
                                             .language = context.notices().locale,
                                             .record_address = context.record_address,
                                             .diagnostics = context.notices().diagnostics};
}

// The primary terminal's last frame with the queue slot held for it. The slot is a guard: it is
// given back when the notice is dropped unsent on any path.
struct ClosingNotice {
  session_registry::EgressPermit permit;
  std::vector<protocol::Bytes> frames;
};

std::optional<protocol::Bytes> notice_frame(const ModerationContext& context, const SessionSnapshot& terminal,
                                            std::string_view text) {
  auto encoded = protocol::encode_wire_text(text, terminal.identity.utf8_text);
  if (!encoded) return std::nullopt;
  auto frame = protocol::encode_error_message(encoded->view(), context.notices().max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

// The key's text as the terminal's last frame; `lead`, when given, goes just before it (left out
// when it has no form in the terminal's encoding).
std::optional<ClosingNotice> prepare_closing_notice(const ModerationContext& context, const SessionSnapshot& terminal,
                                                    Key key, const std::optional<std::string>& lead = std::nullopt) {
  auto frame = notice_frame(context, terminal, render(context, key));
  if (!frame) return std::nullopt;
  auto permit = terminal.egress.frame_sender.try_reserve();
  if (!permit) return std::nullopt;
  ClosingNotice notice{.permit = std::move(*permit), .frames = {}};
  if (lead) {
    if (auto first = notice_frame(context, terminal, *lead)) notice.frames.push_back(std::move(*first));
  }
  notice.frames.push_back(std::move(*frame));
  return notice;
}

// Ends the terminal with its notice as the last frame, or through its stop signal without one.
void close_terminal(const SessionSnapshot& terminal, std::optional<ClosingNotice> notice) {
  if (!notice) {
    session_registry::raise_stop_signal(terminal.egress);
    return;
  }
  std::vector<protocol::Bytes> frames = std::move(notice->frames);
  session_registry::send_user_egress_with_permit(
      std::move(notice->permit), terminal.egress.byte_budget,
      EgressMessage::targeted(EgressMessage::Kind::FramesThenClose,
                              session_registry::EgressTarget{.id = terminal.share_key.id,
                                                             .generation = terminal.share_key.generation,
                                                             .session_open = terminal.session_open},
                              std::move(frames)));
}

void record_if_low(const ModerationContext& context, const SessionSnapshot& terminal) {
  const auto& ipv4 = terminal.identity.ipv4_field;
  if (terminal.identity.level > kLevelUser || ipv4[0] != 1 || !context.record_address) return;
  context.record_address({ipv4[1], ipv4[2], ipv4[3], ipv4[4]});
}

// The operators' text of a kill or a nuke ("{actor} killed {target}: {reason}").
std::string wallop_text(const ModerationContext& context, Key key, const TargetUserCommand& command,
                        std::string_view target, std::string_view reason) {
  return render(context, key, {{"actor", command.actor.name}, {"target", target}, {"reason", reason}});
}

// The killed user's own notice of the reason, the operators' sentence; none without a reason,
// since "You were killed." has no place for one.
std::optional<std::string> kill_reason_notice(const ModerationContext& context, const TargetUserCommand& command,
                                              std::string_view target) {
  const std::string reason = operator_standing::muzzle_reason(command.payload, command.actor.utf8);
  if (reason.empty()) return std::nullopt;
  return wallop_text(context, Key::USER_KILL_WALLOP, command, target, reason);
}

void tell_operators(const ModerationContext& context, Key key, operator_notices::NoticeKind kind,
                    const TargetUserCommand& command, std::string_view target) {
  const std::string reason = operator_standing::muzzle_reason(command.payload, command.actor.utf8);
  const std::string text = wallop_text(context, key, command, target, reason);
  operator_notices::OperatorNotice notice{
      .kind = kind, .actor_is_user = true, .actor = command.actor.name, .target = std::string(target), .fields = {}};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, reason);
  operator_notices::send_ghost_notice(context.notices(), text, std::move(notice));
}

}  // namespace

rt::Awaitable<OperatorCommandResult> execute_kill_command(ModerationContext context, TargetUserCommand command) {
  const ModerationActor& actor = command.actor;
  if (!context.notices().registry) co_return dropped();
  if (actor.level < kLevelModerator) co_return refused(context, actor, Key::PERMISSION_DENIED_BODY);
  const auto typed = decoded_target(command);
  if (!typed) co_return refused(context, actor, Key::USER_KILL_INVALID_ARGUMENTS);
  auto broadcaster = link_broadcaster(context);

  auto resolved = user_lookup::resolve_operator_target(context.standing.lookup(), *typed);
  if (!resolved) co_return dropped();
  if (!*resolved) co_return refused(context, actor, render(context, Key::OFFLINE2, {{"target", *typed}}));
  RankedTarget target = ranked_target(std::move(**resolved));
  if (target.level >= actor.level) co_return refused(context, actor, Key::PERMISSION_DENIED_BODY);
  if (target.level == kLevelElite && broadcaster) {
    auto listing = broadcaster->attached_link_users();
    const auto attached = co_await std::move(listing);
    if (operator_standing::find_attached_link_user(attached, target.name)) {
      co_return refused(context, actor, Key::PERMISSION_DENIED_BODY);
    }
  }
  if (!is_actor_still_current(context, actor)) co_return dropped();

  std::vector<SessionSnapshot> siblings;
  std::optional<SessionSnapshot> seen;
  if (target.local) {
    siblings = siblings_of(context, *target.local);
    seen = still_at_level(context, *target.local, target.level);
    if (!seen) co_return dropped();
  } else if (!remote_unchanged(context, *target.remote)) {
    co_return dropped();
  }
  // The slot is held across the relay so that traffic meanwhile cannot crowd the notice out.
  std::optional<ClosingNotice> notice =
      seen ? prepare_closing_notice(context, *seen, Key::USER_KILL_TARGET, kill_reason_notice(context, command, target.name))
           : std::nullopt;
  if (seen && !notice) write_line(context, "KORVANE_USER_KILL_DEGRADED target-notice");

  tell_operators(context, Key::USER_KILL_WALLOP, operator_notices::NoticeKind::kill, command, target.name);
  co_await relay_to_links(context, broadcaster, protocol::kKillUserType, command,
                          "KORVANE_USER_KILL_DEGRADED link-broadcast");
  // A linked server's user is ended by its own server through the relay.
  if (!target.local) co_return result_of(ModerationOutcome::Applied);

  operator_notices::disconnect_killed_user_terminals(disconnect_context(context), std::move(siblings), true,
                                                     static_cast<std::uint8_t>(target.level));
  auto primary = still_at_level(context, *target.local, target.level);
  if (!primary) co_return dropped();  // the held slot goes back with the unsent notice
  record_if_low(context, *primary);
  close_terminal(*primary, std::move(notice));
  co_return result_of(ModerationOutcome::Applied);
}

rt::Awaitable<OperatorCommandResult> execute_nuke_command(ModerationContext context, TargetUserCommand command) {
  const ModerationActor& actor = command.actor;
  if (!context.notices().registry || !context.standing.accounts) co_return dropped();
  const auto denied = [&] {
    return refused(context, actor, denied_with_alias(context, Key::USER_NUKE_PERMISSION_DENIED));
  };
  if (actor.level < kLevelModerator) co_return denied();
  const auto typed = decoded_target(command);
  if (!typed) co_return refused(context, actor, Key::USER_KILL_INVALID_ARGUMENTS);
  const bool own_name = names_actor(command, *typed);
  auto broadcaster = link_broadcaster(context);
  auto protecting = protecting_link_entry(broadcaster, !actor.origin, *typed);
  const std::optional<operator_standing::AttachedLinkUser> protected_entry = co_await std::move(protecting);
  const auto protected_refusal = [&](std::uint64_t level, std::string_view name) {
    return protected_link_refusal(context, actor, *protected_entry, level, name);
  };

  auto resolved = user_lookup::resolve_operator_target(context.standing.lookup(), *typed);
  if (!resolved) co_return dropped();
  // An operator's nuke of the own name never ends the own sessions; the account check decides.
  std::optional<RankedTarget> online;
  if (*resolved && !own_name) online = ranked_target(std::move(**resolved));
  if (online) {
    if (online->level >= actor.level) co_return denied();
    if (online->level >= kLevelAdmin && protected_entry) co_return protected_refusal(online->level, online->name);
  }

  auto looking = login_auth::find_account_for_operator(*context.standing.accounts, *typed);
  auto account = co_await std::move(looking);
  if (!account) {
    write_line(context, "KORVANE_USER_NUKE_DEGRADED account-lookup: " +
                            std::string(login_auth::message(account.error())));
    co_return dropped();
  }
  if (!*account && !online) co_return result_of(ModerationOutcome::Refused);
  if (*account) {
    const accounts::RegisteredUser& stored = **account;
    if (stored.level >= actor.level) co_return refused(context, actor, Key::PERMISSION_DENIED_BODY);
    if (stored.level >= kLevelAdmin && protected_entry) co_return protected_refusal(stored.level, stored.username);
  }

  std::optional<SessionSnapshot> primary;
  std::vector<SessionSnapshot> siblings;
  if (online && online->local) {
    primary = still_at_level(context, *online->local, online->level);
    if (!primary) co_return dropped();
    siblings = siblings_of(context, *online->local);
  } else if (online && !remote_unchanged(context, *online->remote)) {
    co_return dropped();
  }
  if (!is_actor_still_current(context, actor)) co_return dropped();

  // A name that is not online reaches the linked servers only from a session's command.
  if (online || actor.session) {
    co_await relay_to_links(context, broadcaster, protocol::kNukeUserType, command,
                            "KORVANE_USER_NUKE_DEGRADED link-broadcast");
  }
  if (primary) {
    auto notice = prepare_closing_notice(context, *primary, Key::USER_NUKE_TARGET);
    if (!notice) write_line(context, "KORVANE_USER_NUKE_DEGRADED target-notice");
    close_terminal(*primary, std::move(notice));
    operator_notices::disconnect_nuked_user_terminals(disconnect_context(context), std::move(siblings), false);
  }
  if (*account) {
    auto retiring = login_auth::withdraw_registration(*context.standing.accounts, (*account)->id);
    auto retired = co_await std::move(retiring);
    if (!retired) {
      write_line(context, "KORVANE_USER_NUKE_DEGRADED account-state: " +
                              std::string(login_auth::message(retired.error())));
      co_return dropped();
    }
    if (context.standing.account_sync) context.standing.account_sync((*account)->username);
  }
  tell_operators(context, Key::USER_NUKE_WALLOP, operator_notices::NoticeKind::nuke, command, *typed);
  co_return result_of(ModerationOutcome::Applied);
}

}  // namespace korvane::moderation
