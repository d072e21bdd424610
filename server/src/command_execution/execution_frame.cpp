#include "command_execution/execution_frame.hpp"
#include "registered_login_runtime/runtime_helpers.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "command_execution/command_arms.hpp"

namespace korvane::command_execution {

rt::Awaitable<void> execute_session_command(ExecutionFrame frame, SessionCommand command) {
  using enum SessionCommandKind;
  // One case per kind, no default: a kind added to the record fails to compile until it has
  // its place here.
  switch (command.kind) {
    case Login:
      co_await run_login_arm(std::move(frame), std::move(command));
      co_return;
    case NicknameQuery:
      co_await run_nickname_check(std::move(frame), std::move(command));
      co_return;
    case PasswordCheck:
      co_await run_password_check(std::move(frame), std::move(command));
      co_return;
    case ChangePassword:
      co_await run_change_password(std::move(frame), std::move(command));
      co_return;
    case InvalidArguments:
      co_await run_malformed_message(std::move(frame), std::move(command));
      co_return;
    case InvalidLinkSpeed:
      co_await run_speed_change_error(std::move(frame), std::move(command));
      co_return;
    case RepeatedLogin:
      co_await run_login_sighting(std::move(frame), std::move(command));
      co_return;
    case EmptyUserQuery:
      co_await run_whois_invalid(std::move(frame), std::move(command));
      co_return;
    case Whois:
      co_await run_whois(std::move(frame), std::move(command));
      co_return;
    case Whowas:
      co_await run_whowas(std::move(frame), std::move(command));
      co_return;
    case IgnoreList:
      co_await run_ignore_list(std::move(frame), std::move(command));
      co_return;
    case UserPing:
      co_await run_user_ping(std::move(frame), std::move(command));
      co_return;
    case DataPortError:
      co_await run_data_port_error(std::move(frame), std::move(command));
      co_return;
    case HotListChange: case UserSpeed: case WhichServer: case ServerStats: case UsageStats:
    case ClientVersionStats: case ServerVersion: case Friends: case SetLinkSpeed: case SetDataPort:
    case MotdRequest:
      co_await run_user_query_arm(std::move(frame), std::move(command));
      co_return;
    case PrivateMessage:
      co_await run_private_message(std::move(frame), std::move(command));
      co_return;
    case ServerMessage:
      co_await run_anonymous_message(std::move(frame), std::move(command));
      co_return;
    case Wallop: case Announce:
      co_await run_wallop_or_announcement(std::move(frame), std::move(command));
      co_return;
    case OfflineMessageService:
      co_await run_offline_messages(std::move(frame), std::move(command));
      co_return;
    case ShareFrame:
      co_await execute_share_frame_command(std::move(frame), std::move(command));
      co_return;
    case ClientBlocklist:
      co_await run_client_blocklist(std::move(frame), std::move(command));
      co_return;
    case FilenameBlocklist:
      co_await run_filename_blocklist(std::move(frame), std::move(command));
      co_return;
    case MalformedQueueLimit: case MalformedDirectBrowse:
      co_await run_relay_arguments_invalid(std::move(frame), std::move(command));
      co_return;
    case QueueLimit:
      co_await run_queue_limit(std::move(frame), std::move(command));
      co_return;
    case DirectBrowse:
      co_await run_direct_browse(std::move(frame), std::move(command));
      co_return;
    case MalformedTransferRequest:
      co_await run_malformed_transfer_request(std::move(frame), std::move(command));
      co_return;
    case TransferRequest:
      co_await run_transfer_request(std::move(frame), std::move(command));
      co_return;
    case TransferState:
      co_await run_transfer_state(std::move(frame), std::move(command));
      co_return;
    case CapacityNotice:
      // The listener's nudge: one more pass of the pump, nothing else.
      co_return;
    // The families below are not built yet: each answers without effect.
    case SetUserPassword: case SetUserLevel: case KillUser: case MuzzleUser: case NukeUser:
    case ServerLinkCommand: case RegisterUser: case UnregisterUser: case SetLinkPasswords: case GhostRequest:
    case Cloak: case UserMode: case RedirectUser: case CycleUser: case BanCommand:
    case ConsoleUserName: case SetServerVariable: case SetRemoteVariable:
    case SetAllRemoteVariables: case RestartServer: case RebootServer: case ServerAliases: case FullChannelList:
    case ChannelNamesList: case GlobalUserList: case AllowedServers:
    case ListLinks: case PingAllServers: case ServerPing:
    case AlterUserSetting: case ListChannels: case JoinChannel: case PartChannel:
    case ChannelInvite: case Message432: case ChannelKick: case SetChannelLevel: case SetChannelLimit:
    case ChannelTopic: case ChannelPublic: case LinkExtensionChannel: case ChannelEmote: case ChannelText:
    case ChannelWallop: case ChannelOperatorChange: case ChannelBan: case ChannelMode: case DropChannel:
    case CreateChannel: case ClearChannel: case ChannelVoiceChange:
      answer_without_effect(std::move(command));
      co_return;
  }
  // A kind number outside the record's range (a corrupted command): dropped, which closes its
  // reply.
}

rt::Awaitable<void> execute_nested_command(ExecutionFrame outer, SessionCommand command) {
  if (outer.depth >= kMaxNestingDepth) {
    write_execution_line(outer, "KORVANE_COMMAND_EXECUTION_DEGRADED error_id=nesting-too-deep");
    co_return;
  }
  ExecutionFrame inner{outer.context, outer.slot, static_cast<std::uint8_t>(outer.depth + 1)};
  co_await execute_session_command(std::move(inner), std::move(command));
}

open_nap_listener::ExecuteCommand command_executor(std::shared_ptr<const ExecutionContext> context) {
  return [context = std::move(context)](SessionCommand command,
                                        handler_slot::HandlerSlotScope* slot) -> rt::Awaitable<void> {
    return execute_session_command(ExecutionFrame{context, slot, 0}, std::move(command));
  };
}

ActingSnapshot snapshot_acting_session(const ExecutionFrame& frame, const SessionCommand& command) {
  const auto& registry = frame.runtime().session_registry;
  if (!command.handle || !registry) return std::unexpected(ActingSessionMissing::Absent);
  auto snapshot = registry->snapshot_session(*command.handle);
  if (!snapshot) return std::unexpected(ActingSessionMissing::Failed);
  if (!*snapshot) return std::unexpected(ActingSessionMissing::Absent);
  return std::move(**snapshot);
}

void write_execution_line(const ExecutionFrame& frame, std::string_view line) {
  registered_login_runtime::write_line_or_stderr(frame.context ? frame.context->write_line : DiagnosticLine{}, line);
}

}  // namespace korvane::command_execution
