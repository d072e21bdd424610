#pragma once
// The arms of the command table: one function per kind (or per family of kinds where one
// function serves them alike), each defined in the .cpp of its family and reached only through
// the arm column (command_table.cpp). The pump takes the reply slot before an arm runs: an arm
// that answers a list of frames returns it (none releases the slot unanswered); an arm of another
// reply shape, or one that answers before it has finished, receives its slot and answers on it
// in every path.

#include <functional>
#include <string_view>

#include "commands/execution/execution_frame.hpp"
#include "commands/execution/reply_slot.hpp"
#include "rt/awaitable.hpp"

namespace korvane::command_execution {

using ExecutionAnswer = rt::Awaitable<FramesAnswer>;

// Login and account (login_arm.cpp, name_commands.cpp).
// Kind 0: the login. It answers on the session's login-answer queue, not through a reply slot.
rt::Awaitable<void> run_login_arm(ExecutionFrame frame, SessionCommand command);
// Kind 1: is a nickname free, registered or unusable (messages 8, 9, 10).
rt::Awaitable<void> run_nickname_check(ExecutionFrame frame, SessionCommand command, FrameOrExitSlot slot);
// Kind 2: would this nickname and password be accepted (message 12 or the refusal).
rt::Awaitable<void> run_password_check(ExecutionFrame frame, SessionCommand command, PasswordCheckSlot slot);
// Kind 3: the user's own password change; answered before the change goes to the links.
rt::Awaitable<void> run_change_password(ExecutionFrame frame, SessionCommand command, FramesSlot slot);

// The user's own password change of kind 3, also run by the password words of NickServ and
// MsgServ: its reply frames go to `answer` before the change is handed to the linked servers.
rt::Awaitable<login_handlers::OwnPasswordOutcome> change_own_password_and_hand_over(
    ExecutionFrame frame, login_handlers::PasswordChangeCommand change, std::function<void(FrameList)> answer);

// Operator commands on a named user (moderation_commands.cpp), run by the moderation module.
// Kind 4: another user's password (753).
ExecutionAnswer run_set_user_password(ExecutionFrame frame, SessionCommand command);
// Kinds 6 and 8: a user killed (610) or nuked (611).
ExecutionAnswer run_kill_user(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_nuke_user(ExecutionFrame frame, SessionCommand command);
// Kind 10: an account registered for a user (10200).
ExecutionAnswer run_register_user(ExecutionFrame frame, SessionCommand command);
// Kind 11: a user's account retired, the user kept online as an unregistered User (8124).
ExecutionAnswer run_unregister_user(ExecutionFrame frame, SessionCommand command);
// Kinds 16 and 17: every session of a lower user told to move to (821) or reconnect to (822) a server.
ExecutionAnswer run_redirect_user(ExecutionFrame frame, SessionCommand command);

// The operator's standing of another user (standing_commands.cpp), run by the operator standing.
// Kind 5: a user's level changed (606).
ExecutionAnswer run_set_user_level(ExecutionFrame frame, SessionCommand command);
// Kind 7: a user muzzled, unmuzzled or the muzzle inverted (622, 623, 8108).
ExecutionAnswer run_muzzle_user(ExecutionFrame frame, SessionCommand command);
// Kind 13: the ghost listing, or a ghost of the own address ended by its password (8120).
ExecutionAnswer run_ghost_request(ExecutionFrame frame, SessionCommand command);

// The user's own session (own_session_commands.cpp).
// Kind 14: a Moderator's cloak set ("1"), cleared ("0") or toggled (anything else) (652).
ExecutionAnswer run_cloak_user(ExecutionFrame frame, SessionCommand command);
// Kind 15: the own user modes shown (no argument), explained ("help") or changed (10203).
ExecutionAnswer run_set_user_mode(ExecutionFrame frame, SessionCommand command);
// Kind 18: ban, unban, change ban and the ban list (612, 614, 615, 8116, 8117).
ExecutionAnswer run_ban_message(ExecutionFrame frame, SessionCommand command);
// Kind 47: another user's data port (613) or link speed (625), forwarded to the links when done.
ExecutionAnswer run_alter_user_setting(ExecutionFrame frame, SessionCommand command);

// Fixed replies (notice_commands.cpp).
// Kind 20: the invalid-arguments notice for a message whose arguments do not read.
ExecutionAnswer run_invalid_arguments(ExecutionFrame frame, SessionCommand command);
// Kind 21: the invalid-speed reply for a speed that is not a number from 0 to 10.
ExecutionAnswer run_invalid_link_speed(ExecutionFrame frame, SessionCommand command);
// Kind 76: a login message on a session that is already logged in.
ExecutionAnswer run_repeated_login(ExecutionFrame frame, SessionCommand command);
// The invalid-arguments notice of a relayed message whose arguments do not read (kinds 79, 81,
// 83): nothing for a session that is gone or hides ERROR; a registry that cannot be read writes
// `lookup_failed_line` and answers nothing.
ExecutionAnswer run_invalid_relay_arguments(ExecutionFrame frame, SessionCommand command,
                                            std::string_view lookup_failed_line);
// Kinds 79, 81 and 83: a transfer request (203, 500, 608, 609) with fewer than two arguments, a
// queue limit or a direct browse message whose arguments do not read.
ExecutionAnswer run_malformed_transfer_request(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_malformed_queue_limit(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_malformed_direct_browse(ExecutionFrame frame, SessionCommand command);

// The invalid-arguments notice (SHARE_INVALID_ARGUMENTS): a copy of the prebuilt CP932 frame, or
// the text framed again for a UTF-8 session; none without the canned replies.
std::optional<protocol::Bytes> invalid_arguments_notice(const ExecutionFrame& frame, bool utf8);

// Transfers (transfer_commands.cpp, browse_queue_commands.cpp).
// Kind 80: a download request or an uploader's answer, relayed to the user it names.
ExecutionAnswer run_transfer_request(ExecutionFrame frame, SessionCommand command);
// Kind 89: the client's transfer state (218 to 221, 8112) and another user's (8113).
ExecutionAnswer run_transfer_state(ExecutionFrame frame, SessionCommand command);
// Kinds 82 and 84: the queue limit and the direct browse relays.
ExecutionAnswer run_queue_limit(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_direct_browse(ExecutionFrame frame, SessionCommand command);

// User relays and lists (relay_commands.cpp).
// Kind 73: the ignore-list commands, answered on the command's frame stream.
rt::Awaitable<void> run_ignore_list(ExecutionFrame frame, SessionCommand command,
                                    open_nap_session::FrameStreamReply stream);
// Kind 74: a ping or pong passed on to another user.
ExecutionAnswer run_user_ping(ExecutionFrame frame, SessionCommand command);
// Kind 77: a data-port error passed on to another user.
ExecutionAnswer run_data_port_error(ExecutionFrame frame, SessionCommand command);

// Messages (messaging/message_arms.cpp, offline_message_arm.cpp).
// Kind 69: a private message, to a service nickname (its verb interpreter) or to a user.
ExecutionAnswer run_private_message(ExecutionFrame frame, SessionCommand command);
// Kind 70: a private message in the server's name (Elite and above).
ExecutionAnswer run_anonymous_message(ExecutionFrame frame, SessionCommand command);
// Kinds 71 and 72: a wallop to the operators, an announcement to every user.
ExecutionAnswer run_wallop(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_announcement(ExecutionFrame frame, SessionCommand command);
// Kind 75: MsgServ's extension messages 10500 to 10504, answered from MsgServ.
ExecutionAnswer run_offline_messages(ExecutionFrame frame, SessionCommand command);

// Kind 78: the share-family frames, answered on the command's answer queue
// (share_frames/share_frame_execution.hpp).
rt::Awaitable<void> execute_share_frame_command(ExecutionFrame frame, SessionCommand command, ShareAnswersSlot slot);

// Lookups (lookups/whois_commands.cpp). Kinds 85, 87 and 88: a lookup whose argument cannot be
// taken, whois (604, or 605 and notices) and the one-line lookup of a user (10121).
ExecutionAnswer run_empty_user_query(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_whois(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_whowas(ExecutionFrame frame, SessionCommand command);

// Block lists (blocklist_commands.cpp). Kinds 40 and 41: the client block list and the
// filename block list.
ExecutionAnswer run_client_blocklist(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_filename_blocklist(ExecutionFrame frame, SessionCommand command);

// Channels (channels/membership_arms.cpp, channels/public_message_arm.cpp).
// Kind 49: joining a channel; the joiner's reply, or the prebuilt refusal frame.
ExecutionAnswer run_join_channel(ExecutionFrame frame, SessionCommand command);
// Kind 50: leaving a channel; the 401 for the leaver.
ExecutionAnswer run_part_channel(ExecutionFrame frame, SessionCommand command);
// Kinds 54, 55, 56 and 64: a channel's minimum level, member limit, topic and modes
// (channels/settings_arms.cpp).
ExecutionAnswer run_set_channel_level(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_set_channel_limit(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_channel_topic(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_channel_mode(ExecutionFrame frame, SessionCommand command);
// Kinds 62 and 68: channel operators (10204, 10205) and voices (10211, 10212) given or taken.
ExecutionAnswer run_channel_operator_change(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_channel_voice_change(ExecutionFrame frame, SessionCommand command);
// Kind 63: the channel ban family (420 list, 422 ban, 423 unban, 424 clear, 8111 ban by address),
// answered before the change goes to the links (channels/ban_arm.cpp).
rt::Awaitable<void> run_channel_ban(ExecutionFrame frame, SessionCommand command, FramesSlot slot);
// Kind 53: a member kicked out of a channel (829), answered before the members are told and the
// kick goes to the links (channels/kick_arm.cpp).
rt::Awaitable<void> run_channel_kick(ExecutionFrame frame, SessionCommand command, FramesSlot slot);
// Kinds 59, 60 and 61: a channel emote (824), the operators' emote (8118) and say (10208)
// (channels/emote_arms.cpp).
ExecutionAnswer run_channel_emote(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_channel_operator_emote(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_channel_wallop(ExecutionFrame frame, SessionCommand command);
// Kinds 65, 67 and 66: a channel dropped (10207), cleared (820) or created registered (8114)
// (channels/removal_arms.cpp).
ExecutionAnswer run_drop_channel(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_clear_channel(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_create_channel(ExecutionFrame frame, SessionCommand command);
// Kinds 51 and 52: a channel invitation (430, 10210) and its forgetting (432)
// (channels/invitation_arms.cpp).
ExecutionAnswer run_channel_invite(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_forget_channel_invitation(ExecutionFrame frame, SessionCommand command);
// Kind 48: the channel list (618 rows and 617, or "[n] name" lines for a notice target).
ExecutionAnswer run_channel_list(ExecutionFrame frame, SessionCommand command);
// Kind 35: the full channel list for operators (and for users while listallForUsers is set).
ExecutionAnswer run_full_channel_list(ExecutionFrame frame, SessionCommand command);
// Kind 36: a channel's members (825 each, then 830).
ExecutionAnswer run_channel_user_list(ExecutionFrame frame, SessionCommand command);
// Kind 57: public channel text and the in-chat command interpreter.
ExecutionAnswer run_channel_public(ExecutionFrame frame, SessionCommand command);
// Kind 58: the channel's display name for a member, the context of a link-extension frame.
rt::Awaitable<void> run_channel_string_query(ExecutionFrame frame, SessionCommand command, OptionalBytesSlot slot);

// Server and network administration (server_admin/).
// Kind 9: link to, drop, kill or forget another server (10100, 10101, 10110, 10111).
ExecutionAnswer run_server_link_command(ExecutionFrame frame, SessionCommand command);
// Kinds 42, 43 and 44: the linked-server list (10112), the ping of every linked server (10120)
// and a server ping (750).
ExecutionAnswer run_linked_server_list(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_ping_all_servers(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_server_ping(ExecutionFrame frame, SessionCommand command);
// Kinds 28, 34 and 39: the console users (8109), the server aliases (8119) and the allowed
// servers (8122).
ExecutionAnswer run_list_console_users(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_list_server_aliases(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_list_allowed_servers(ExecutionFrame frame, SessionCommand command);
// Kinds 30 and 31: a variable set on one linked server (8126) or on every one (8127).
ExecutionAnswer run_remote_variable(ExecutionFrame frame, SessionCommand command);
// Kind 37: the global user list (831).
ExecutionAnswer run_global_user_list(ExecutionFrame frame, SessionCommand command);
// Kinds 29, 32, 33 and 12: the legacy server variables (810), the restart (800, 8104), the host
// reboot (8128) and the link password of every linked server (8125).
ExecutionAnswer run_set_server_variable(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_restart_server(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_reboot_host(ExecutionFrame frame, SessionCommand command);
ExecutionAnswer run_set_server_passwords(ExecutionFrame frame, SessionCommand command);

}  // namespace korvane::command_execution
