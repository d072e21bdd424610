// Kinds 62 and 68: a channel's operators (10204 gives, 10205 takes) and voices (10211 gives,
// 10212 takes), for one or more users in one command. The channel list service makes the change
// on the blocking pool (stored first for a registered channel) and answers one outcome per
// user; the arm turns them into the actor's replies, the operators' notice, the members' notices
// and each changed user's own notice, then hands the command to the linked servers with the
// order it took, when it changed something (one that changed nothing goes nowhere).
//
// No outer registry lock is held while the targets are looked up: the outcomes the channel list
// service reports are the ones answered, and the channel and directory locks are never taken
// inside the session registry's.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/execution/channels/channel_arm_notices.hpp"
#include "commands/execution/channels/channel_traffic_steps.hpp"
#include "commands/execution/channels/voice_change_answer.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/operator_notices/channels/channel_operator_notices.hpp"
#include "commands/operator_notices/channels/remote_voice_notices.hpp"
#include "commands/operator_notices/terminals/terminal_notices.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/channel_renderers.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/traffic/notice_fanout.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using channel_membership::OperatorChangeCode;
using channel_list::VoiceOutcomeCode;
using protocol_text::Key;

constexpr std::uint64_t kRosterModeratorLevel = 2;
constexpr std::uint16_t kRosterNoticeType = 404;

// Where a target stands in the channel, as far as this server can tell.
enum class TargetMembership : std::uint8_t { NotMember = 0, Member = 1, Unknown = 2 };

struct OperatorTarget {
  channel_membership::OperatorChangeTarget record;
  TargetMembership membership = TargetMembership::Unknown;
};

// What the operator and voice arms check first: the acting session, the request and the
// channel's decoded name.
struct RosterRequest {
  session_registry::CommittedIdentity actor;
  ChannelArmNotices notices;
  std::string channel;
  bool take = false;
};

operator_notices::TerminalNoticeContext terminal_context_of(const ExecutionFrame& frame) {
  const auto& runtime = frame.runtime();
  return operator_notices::TerminalNoticeContext{
      .notices = frame.execution().handlers.notices,
      .directory = runtime.remote_users,
      .link_route_hook = frame.execution().handlers.lookup.link_route_hook,
      .channels = runtime.channels ? &runtime.channels->registry : nullptr,
      .links = nullptr,
      .guild = nullptr};
}

// A user argument as text: none when its bytes are not valid text in the client's encoding.
std::optional<std::string> decoded_name(const protocol::Bytes& field, bool utf8) {
  return protocol::decode_wire_text(field.view(), utf8);
}

std::vector<OperatorTarget> operator_targets_of(const ExecutionFrame& frame, const SessionCommand& command,
                                                std::string_view channel) {
  const auto& runtime = frame.runtime();
  std::vector<OperatorTarget> targets;
  const auto& fields = command.request->fields;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    OperatorTarget target;
    const auto name = decoded_name(fields[i], command.utf8);
    target.record.name = name.value_or(std::string());
    target.record.skip = !name || user_lookup::is_reserved_nickname(frame.execution().reserved_names, *name);
    if (name && runtime.session_registry) {
      auto local = runtime.session_registry->snapshot_primary_session_of_user(encoding::lowercase_chars(*name));
      if (local && *local) {
        const auto level = (*local)->identity.level;
        target.record.is_protected = level >= kRosterModeratorLevel;
        auto status =
            channel_membership::query_channel_member_status(runtime.channels->registry, *name, level, channel);
        if (status && *status) {
          target.membership = (*status)->is_member ? TargetMembership::Member : TargetMembership::NotMember;
        }
      }
      if (runtime.remote_users) {
        if (auto remote = runtime.remote_users->find_remote_user(*name); remote && *remote) {
          target.record.is_protected = target.record.is_protected || (*remote)->level >= kRosterModeratorLevel;
        }
      }
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

std::expected<RosterRequest, FramesAnswer> check_roster_request(const ExecutionFrame& frame,
                                                               const SessionCommand& command, bool needs_moderator) {
  auto acting = snapshot_acting_session(frame, command);
  if (!acting) return std::unexpected(std::nullopt);
  const ChannelArmNotices notices{frame, command, acting->identity.hides_error};
  const bool take = command.request && command.request->kind != 0;
  if (needs_moderator && acting->identity.level < kRosterModeratorLevel) {
    return std::unexpected(notices.key(Key::PERMISSION_DENIED_BODY));
  }
  if (!command.request || command.request->malformed || command.request->fields.empty()) {
    return std::unexpected(notices.key(Key::WRONG_NUMBER_OF_ARGUMENTS));
  }
  if (!frame.runtime().channels) return std::unexpected(FrameList{});
  auto channel = protocol::decode_wire_text(command.request->fields[0].view(), command.utf8);
  if (!channel) return std::unexpected(FrameList{});
  return RosterRequest{acting->identity, notices, std::move(*channel), take};
}

// The received payload handed to every linked server, with the actor's name in front and the order
// the change took here; a command that changed nothing took none and goes nowhere.
rt::Awaitable<void> relay_roster_command(ExecutionFrame frame, const SessionCommand& command, std::string actor,
                                         std::optional<protocol::ChangeOrder> taken) {
  if (!taken) co_return;
  auto relaying = relay_ordered_channel_command_payload(std::move(frame), command.message_type, std::move(actor),
                                                        command.payload, command.utf8, std::move(taken));
  co_await std::move(relaying);
}

// The changed user's own notice for a user who is not in the channel: the text, encoded for
// each session, as a 404 to every session.
void notify_sessions_outside_channel(const ExecutionFrame& frame, std::string_view user, std::string_view text) {
  (void)user_lookup::deliver_to_user_sessions(frame.execution().handlers.lookup, encoding::lowercase_chars(user),
                                              kRosterNoticeType, text);
}

// The personal notice of an operator change: every session of a local user (members through
// their channel terminals, others each on its own); nothing for a user held by a linked server.
void notify_channel_operator_target(const ExecutionFrame& frame, std::string_view user, std::string_view channel,
                                    bool take, TargetMembership membership) {
  if (membership == TargetMembership::Unknown) return;
  const auto& runtime = frame.runtime();
  if (membership == TargetMembership::Member) {
    const operator_notices::OperatorChangeNotice notice{.language = runtime.protocol_locale,
                                                        .channel_text = channel,
                                                        .removed = take,
                                                        .channel_message = false};
    if (!operator_notices::notify_operator_change_terminals(terminal_context_of(frame), user, channel, notice)) {
      write_execution_line(frame, "KORVANE_CHANNEL_OPERATOR_NOTICE_DEGRADED target-delivery");
    }
    return;
  }
  const std::string text = protocol_text::render_protocol_text(take ? Key::CHANDEOP2 : Key::CHANOP2,
                                                               runtime.protocol_locale, {{"channel", channel}});
  notify_sessions_outside_channel(frame, user, text);
}

// The actor's replies, the operators' notices and each changed user's notice, in target order.
FrameList report_channel_operator_changes(const ExecutionFrame& frame, const RosterRequest& request,
                                          const std::vector<OperatorTarget>& targets,
                                          const channel_membership::OperatorChangeResult& result) {
  const std::string& channel = result.name ? *result.name : request.channel;
  FrameList replies;
  const auto append = [&](FrameList frames) {
    for (auto& reply : frames) replies.push_back(std::move(reply));
  };
  const std::size_t count = std::min(targets.size(), result.outcomes.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& user = targets[i].record.name;
    switch (result.outcomes[i]) {
      case OperatorChangeCode::Done:
        operator_notices::send_channel_operator_notice(frame.execution().handlers.notices, request.actor.display_name,
                                                       user, channel, request.take);
        notify_channel_operator_target(frame, user, channel, request.take, targets[i].membership);
        break;
      case OperatorChangeCode::AlreadyOperator:
        append(request.notices.key(Key::CHANOP3, {{"username", user}, {"channel", channel}}));
        break;
      case OperatorChangeCode::NotOperator:
        append(request.notices.key(Key::CHANDEOP3, {{"username", user}, {"channel", channel}}));
        break;
      case OperatorChangeCode::Protected:
        append(request.take ? request.notices.key(Key::CHANDEOP4, {{"username", user}})
                            : request.notices.key(Key::CHANOP3, {{"username", user}, {"channel", channel}}));
        break;
      case OperatorChangeCode::InvalidTarget:
        append(request.notices.key(Key::INVALID_OPERATOR_USERNAME, {{"username", user}}));
        break;
      default: break;
    }
  }
  return replies;
}

// The actor as the voice notices show it in the channel ("Operator" when that name cannot be
// told).
std::string notice_name_in_channel(const ExecutionFrame& frame, std::string_view channel, std::string_view user) {
  auto shown = channel_membership::member_display_name_in_channel(frame.runtime().channels->registry, channel, user);
  if (!shown) {
    write_execution_line(frame, "KORVANE_CHANNEL_NOTICE_DEGRADED notice-name error=" +
                                    std::string(channel_membership::channel_membership_error_name(shown.error())));
    return "Operator";
  }
  return std::move(*shown);
}

// The voice notice to the channel's operators that linked servers hold, through each
// operator's server.
rt::Awaitable<void> notify_channel_voice_change(ExecutionFrame frame, std::string actor, bool take,
                                                std::string channel, std::string user) {
  const auto& runtime = frame.runtime();
  if (!runtime.remote_users || !runtime.channels) co_return;
  operator_notices::RemoteVoiceNoticeContext context{
      .lookup = frame.execution().handlers.lookup,
      .channels = &runtime.channels->registry,
      .language = runtime.protocol_locale,
      .write_line = [frame](std::string_view line) { write_execution_line(frame, line); }};
  std::function<std::string()> actor_shown = [frame, actor, channel] {
    return notice_name_in_channel(frame, channel, actor);
  };
  auto telling = operator_notices::notify_remote_voice_operators(std::move(context), std::move(channel),
                                                                 std::move(actor_shown), std::move(user), !take, false);
  co_await std::move(telling);
}

// The personal notice of a voice change to a user online here: through the channel terminals
// of a member, each session on its own for a user outside the channel.
void notify_channel_voice_target(const ExecutionFrame& frame, const RosterRequest& request, std::string_view user,
                                 std::string_view channel) {
  const auto& runtime = frame.runtime();
  if (!runtime.session_registry) return;
  auto local = runtime.session_registry->snapshot_primary_session_of_user(encoding::lowercase_chars(user));
  if (!local || !*local) return;
  auto status = channel_membership::query_channel_member_status(runtime.channels->registry, user,
                                                                (*local)->identity.level, channel);
  if (!status) {
    write_execution_line(frame, "KORVANE_CHANNEL_VOICE_NOTICE_DEGRADED target-status");
    return;
  }
  if (!*status) return;
  const std::string actor = request.actor.cloaked ? std::string("Operator")
                                                  : notice_name_in_channel(frame, channel, request.actor.display_name);
  if ((*status)->is_member) {
    const operator_notices::VoiceNotice notice{.language = runtime.protocol_locale,
                                               .actor = actor,
                                               .channel_text = channel,
                                               .voiced = !request.take,
                                               .by_server = false,
                                               .channel_message = false};
    if (!operator_notices::notify_voice_change_terminals(terminal_context_of(frame), user, channel, notice)) {
      write_execution_line(frame, "KORVANE_CHANNEL_VOICE_NOTICE_DEGRADED target-delivery");
    }
    return;
  }
  const std::string text =
      request.take ? protocol_text::render_protocol_text(Key::DEVOICE, runtime.protocol_locale, {{"channel", channel}})
                   : protocol_text::render_protocol_text(Key::VOICE, runtime.protocol_locale,
                                                         {{"actor", actor}, {"channel", channel}});
  notify_sessions_outside_channel(frame, user, text);
}

// The answer to a voice change the channel list service made: the whole command's refusal, or
// per target (as many as both the targets and the outcomes hold) the actor's refusal text or the
// notices of the change; then the command goes to every linked server. The references are the
// calling arm's own, which awaits this at once.
ExecutionAnswer answer_voice_change(const ExecutionFrame& frame, const SessionCommand& command,
                                    const RosterRequest& request, channel_list::VoiceChangeResult changed) {
  const auto& runtime = frame.runtime();
  switch (changed.status) {
    case channel_list::VoiceChangeStatus::NoSuchChannel: co_return request.notices.key(Key::NO_SUCH_CHANNEL);
    case channel_list::VoiceChangeStatus::NotPermitted: co_return request.notices.key(Key::PERMISSION_DENIED_BODY);
    case channel_list::VoiceChangeStatus::NotModerated:
      co_return request.notices.key(Key::CHANNEL_NOT_MODERATED, {{"channel", changed.name}});
    case channel_list::VoiceChangeStatus::Applied: break;
  }
  const std::string channel = changed.name.empty() ? request.channel : changed.name;
  FrameList replies;
  const auto append = [&](FrameList frames) {
    for (auto& reply : frames) replies.push_back(std::move(reply));
  };
  const std::size_t count = std::min(changed.targets.size(), changed.outcomes.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string user = changed.targets[i];
    switch (changed.outcomes[i]) {
      case VoiceOutcomeCode::InvalidName:
        append(request.notices.key(Key::INVALID_OPERATOR_USERNAME, {{"username", user}}));
        break;
      case VoiceOutcomeCode::NotNeeded:
        append(request.notices.key(Key::VOICE3, {{"username", user}, {"channel", channel}}));
        break;
      case VoiceOutcomeCode::NotVoiced:
        append(request.notices.key(Key::DEVOICE3, {{"username", user}, {"channel", channel}}));
        break;
      case VoiceOutcomeCode::KeptStaff: append(request.notices.key(Key::DEVOICE4, {{"username", user}})); break;
      case VoiceOutcomeCode::Changed: {
        auto notices = channel_membership::build_channel_voice_notices(
            runtime.channels->registry, channel, request.actor.display_name, user, !request.take, false);
        if (notices) {
          channel_membership::deliver_channel_notices(std::move(*notices),
                                                      channel_notifications::NotificationKind::Membership,
                                                      frame.execution().write_line);
        } else {
          write_execution_line(frame, "OPENNAP_CHANNEL_VOICE_NOTICE_DEGRADED error=" +
                                          std::string(channel_membership::channel_membership_error_name(notices.error())));
        }
        auto telling = notify_channel_voice_change(frame, request.actor.display_name, request.take, channel, user);
        co_await std::move(telling);
        notify_channel_voice_target(frame, request, user, channel);
        break;
      }
    }
  }
  auto relaying = relay_roster_command(frame, command, request.actor.display_name, std::move(changed.taken));
  co_await std::move(relaying);
  co_return replies;
}

}  // namespace

ExecutionAnswer run_channel_operator_change(ExecutionFrame frame, SessionCommand command) {
  auto checked = check_roster_request(frame, command, true);
  if (!checked) co_return std::move(checked.error());
  const RosterRequest& request = *checked;
  const auto& runtime = frame.runtime();
  auto targets = operator_targets_of(frame, command, request.channel);
  std::vector<channel_membership::OperatorChangeTarget> records;
  records.reserve(targets.size());
  for (const auto& target : targets) records.push_back(target.record);
  auto changing = channel_list::change_channel_operators_blocking(*runtime.channels, request.actor.level,
                                                                  request.channel, std::move(records), request.take,
                                                                  local_entry_ordering(frame));
  auto changed = co_await std::move(changing);
  if (!changed) {
    write_execution_line(frame, "OPENNAP_CHANNEL_OPERATOR_MUTATION_DEGRADED error=" +
                                    std::string(channel_membership::channel_membership_error_name(changed.error())));
    co_return FrameList{};
  }
  if (changed->outcomes.size() == 1 && !changed->evaluated) {
    switch (changed->outcomes.front()) {
      case OperatorChangeCode::NoSuchChannel: co_return request.notices.key(Key::NO_SUCH_CHANNEL);
      case OperatorChangeCode::NotPermitted: co_return request.notices.key(Key::PERMISSION_DENIED_BODY);
      case OperatorChangeCode::OperatorsReset: co_return request.notices.key(Key::CHANNEL_NO_OPERATORS);
      default: break;
    }
  }
  FrameList replies = report_channel_operator_changes(frame, request, targets, *changed);
  auto relaying = relay_roster_command(frame, command, request.actor.display_name, std::move(changed->taken));
  co_await std::move(relaying);
  co_return replies;
}

ExecutionAnswer run_channel_voice_change(ExecutionFrame frame, SessionCommand command) {
  // Taking a voice needs a Moderator; giving one is the channel operators' (the service decides).
  const bool take = command.request && command.request->kind != 0;
  auto checked = check_roster_request(frame, command, take);
  if (!checked) co_return std::move(checked.error());
  const RosterRequest& request = *checked;
  const auto& runtime = frame.runtime();
  channel_list::VoiceChangeRequest change{request.actor.display_name, request.actor.level, request.channel, {},
                                          request.take};
  const auto& fields = command.request->fields;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    change.targets.push_back(decoded_name(fields[i], command.utf8).value_or(std::string()));
  }
  auto changing = channel_list::change_channel_voices_blocking(*runtime.channels, std::move(change),
                                                               runtime.session_registry, runtime.remote_users,
                                                               local_entry_ordering(frame));
  auto changed = co_await std::move(changing);
  if (!changed) co_return std::nullopt;
  auto answering = answer_voice_change(frame, command, request, std::move(*changed));
  co_return co_await std::move(answering);
}

ExecutionAnswer answer_channel_voice_change(ExecutionFrame frame, SessionCommand command,
                                            channel_list::VoiceChangeResult changed) {
  const bool take = command.request && command.request->kind != 0;
  auto checked = check_roster_request(frame, command, take);
  if (!checked) co_return std::move(checked.error());
  auto answering = answer_voice_change(frame, command, *checked, std::move(changed));
  co_return co_await std::move(answering);
}

}  // namespace korvane::command_execution
