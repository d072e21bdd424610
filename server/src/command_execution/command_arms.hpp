#pragma once
// The arms of the dispatch: one function per family of kinds, each defined in the .cpp of its
// family and reached only through execute_session_command. An arm owns the command it is given
// and answers through the command's reply slot (reply_slot.hpp) in every path.
//
// The kinds keep the names the client session gave them (SessionCommandKind). Command
// execution's own texts name some kinds otherwise; the aliases (kind, session name, other name):
// Note that the other name ChannelText stands for kind 57, while SessionCommandKind::ChannelText
// is kind 60.
//    1  NicknameQuery             NicknameCheck
//   12  SetLinkPasswords          SetServerPasswords
//   13  GhostRequest              GhostSession
//   14  Cloak                     CloakUser
//   15  UserMode                  SetUserMode
//   18  BanCommand                BanList
//   19  HotListChange             HotList
//   20  InvalidArguments          MalformedMessage
//   21  InvalidLinkSpeed          SpeedChangeError
//   22  UserSpeed                 UserSpeedQuery
//   25  UsageStats                UsageStatsQuery
//   28  ConsoleUserName           ListConsoleUsers
//   31  SetAllRemoteVariables     SetAllRemoteVariable
//   32  RestartServer             SelfRestart
//   33  RebootServer              RebootHost
//   34  ServerAliases             ListServerAliases
//   36  ChannelNamesList          ChannelUserList
//   39  AllowedServers            ListAllowedServers
//   42  ListLinks                 LinkedServerList
//   45  SetLinkSpeed              ChangeSpeed
//   46  SetDataPort               ChangeDataPort
//   47  AlterUserSetting          SetTargetTransferSettings
//   48  ListChannels              ChannelList
//   51  ChannelInvite             InviteToChannel
//   52  Message432                ForgetChannelInvitation
//   53  ChannelKick               KickFromChannel
//   56  ChannelTopic              SetChannelTopic
//   57  ChannelPublic             ChannelText
//   58  LinkExtensionChannel      ChannelStringQuery
//   60  ChannelText               ChannelOperatorEmote
//   70  ServerMessage             AnonymousMessage
//   72  Announce                  Announcement
//   74  UserPing                  PingUser
//   75  OfflineMessageService     OfflineMessages
//   76  RepeatedLogin             LoginSighting
//   79  MalformedTransferRequest  TransferRequestInvalid
//   81  MalformedQueueLimit       QueueLimitInvalid
//   83  MalformedDirectBrowse     DirectBrowseInvalid
//   85  EmptyUserQuery            WhoisInvalid
//   86  MotdRequest               MessageOfTheDay
//   90  CapacityNotice            Nudge

#include <functional>
#include <string_view>

#include "command_execution/execution_frame.hpp"
#include "command_execution/reply_slot.hpp"
#include "rt/awaitable.hpp"

namespace korvane::command_execution {

// Kind 0: the login. It answers on the session's login-answer queue, not through a reply slot.
rt::Awaitable<void> run_login_arm(ExecutionFrame frame, SessionCommand command);

// Kind 1: is a nickname free, registered or unusable (messages 8, 9, 10).
rt::Awaitable<void> run_nickname_check(ExecutionFrame frame, SessionCommand command);
// Kind 2: would this nickname and password be accepted (message 12 or the refusal).
rt::Awaitable<void> run_password_check(ExecutionFrame frame, SessionCommand command);
// Kind 3: the user's own password change.
rt::Awaitable<void> run_change_password(ExecutionFrame frame, SessionCommand command);

// The user's own password change of kind 3, also run by the password words of NickServ and
// MsgServ: its reply frames go to `answer` before the change is handed to the linked servers.
rt::Awaitable<login_handlers::OwnPasswordOutcome> change_own_password_and_hand_over(
    ExecutionFrame frame, login_handlers::PasswordChangeCommand change, std::function<void(FrameList)> answer);

// Kind 20: the invalid-arguments notice for a message whose arguments do not read.
rt::Awaitable<void> run_malformed_message(ExecutionFrame frame, SessionCommand command);
// The invalid-arguments notice of a relayed message whose arguments do not read (kinds 79, 81,
// 83): nothing for a session that is gone or hides ERROR; a registry that cannot be read writes
// `lookup_failed_line` and answers nothing.
rt::Awaitable<void> run_invalid_relay_arguments(ExecutionFrame frame, SessionCommand command,
                                               std::string_view lookup_failed_line);
// Kind 79: a 203, 500, 608 or 609 with fewer than two arguments.
rt::Awaitable<void> run_malformed_transfer_request(ExecutionFrame frame, SessionCommand command);
// Kind 80: a download request or an uploader's answer, relayed to the user it names.
rt::Awaitable<void> run_transfer_request(ExecutionFrame frame, SessionCommand command);
// Kind 89: the client's transfer state (218 to 221, 8112) and another user's (8113).
rt::Awaitable<void> run_transfer_state(ExecutionFrame frame, SessionCommand command);
// Kind 21: the invalid-speed reply for a speed that is not a number from 0 to 10.
rt::Awaitable<void> run_speed_change_error(ExecutionFrame frame, SessionCommand command);

// Kind 73: the ignore-list commands, answered on the command's frame stream.
rt::Awaitable<void> run_ignore_list(ExecutionFrame frame, SessionCommand command);
// Kind 74: a ping or pong passed on to another user.
rt::Awaitable<void> run_user_ping(ExecutionFrame frame, SessionCommand command);
// Kind 77: a data-port error passed on to another user.
rt::Awaitable<void> run_data_port_error(ExecutionFrame frame, SessionCommand command);
// Kind 69: a private message, to a service nickname (its verb interpreter) or to a user.
rt::Awaitable<void> run_private_message(ExecutionFrame frame, SessionCommand command);
// Kind 70: a private message in the server's name (Elite and above).
rt::Awaitable<void> run_anonymous_message(ExecutionFrame frame, SessionCommand command);
// Kinds 71 and 72: a wallop to the operators, an announcement to every user.
rt::Awaitable<void> run_wallop_or_announcement(ExecutionFrame frame, SessionCommand command);
// Kind 75: MsgServ's extension messages 10500 to 10504, answered from MsgServ.
rt::Awaitable<void> run_offline_messages(ExecutionFrame frame, SessionCommand command);

// Kind 78: the share-family frames, answered on the command's answer queue
// (share_frames/share_frame_execution.hpp).
rt::Awaitable<void> execute_share_frame_command(ExecutionFrame frame, SessionCommand command);

// Kind 76: a login message on a session that is already logged in.
rt::Awaitable<void> run_login_sighting(ExecutionFrame frame, SessionCommand command);

// Kinds 85, 87 and 88 (lookups/whois_commands.cpp): a lookup whose argument cannot be taken,
// whois (604, or 605 and notices) and the one-line lookup of a user (10121).
rt::Awaitable<void> run_whois_invalid(ExecutionFrame frame, SessionCommand command);
rt::Awaitable<void> run_whois(ExecutionFrame frame, SessionCommand command);
rt::Awaitable<void> run_whowas(ExecutionFrame frame, SessionCommand command);
// Kinds 19, 22 to 27, 38, 45, 46 and 86: the hot list, the friend list, another user's link
// speed and server, the network statistics and usage line, the client software counts, the
// version banner, the own link speed and data port, the message of the day.
rt::Awaitable<void> run_user_query_arm(ExecutionFrame frame, SessionCommand command);

// The invalid-arguments notice (SHARE_INVALID_ARGUMENTS): a copy of the prebuilt CP932 frame, or
// the text framed again for a UTF-8 session; none without the canned replies.
std::optional<protocol::Bytes> invalid_arguments_notice(const ExecutionFrame& frame, bool utf8);

// Kinds 81 to 84: the queue limit and the direct browse relays, and their invalid-arguments
// notices.
rt::Awaitable<void> run_relay_arguments_invalid(ExecutionFrame frame, SessionCommand command);
rt::Awaitable<void> run_queue_limit(ExecutionFrame frame, SessionCommand command);
rt::Awaitable<void> run_direct_browse(ExecutionFrame frame, SessionCommand command);

// Kinds 40 and 41: the client block list and the filename block list.
rt::Awaitable<void> run_client_blocklist(ExecutionFrame frame, SessionCommand command);
rt::Awaitable<void> run_filename_blocklist(ExecutionFrame frame, SessionCommand command);

// The kinds whose family is not built yet: the empty answer of the kind's reply (an empty list,
// no link-extension context, an empty answer queue), which leaves the client connected.
void answer_without_effect(SessionCommand command);

}  // namespace korvane::command_execution
