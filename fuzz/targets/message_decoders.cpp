// One target per message decoder that a client or a linked server can reach: the input is a
// message (type, payload) and the decoder must give one outcome without reading out of bounds
// or failing a sanitizer check.

#include "message_input.hpp"
#include "messages/channels/channel_ban.hpp"
#include "messages/channels/channel_membership.hpp"
#include "messages/channels/channel_mode.hpp"
#include "messages/channels/channel_public.hpp"
#include "messages/channels/channel_voice.hpp"
#include "messages/transfers/data_port.hpp"
#include "messages/transfers/direct_browse.hpp"
#include "messages/operator_commands/friends.hpp"
#include "messages/ghost.hpp"
#include "messages/operator_commands/global_user_list.hpp"
#include "messages/hotlist.hpp"
#include "messages/ignore_list.hpp"
#include "messages/login.hpp"
#include "messages/operator_commands/muzzle.hpp"
#include "messages/pass_through.hpp"
#include "messages/ping_pong.hpp"
#include "messages/operator_commands/server_control.hpp"
#include "messages/links/server_ping.hpp"
#include "messages/operator_commands/set_server_passwords.hpp"
#include "messages/shares/share.hpp"
#include "messages/transfers/speed_change.hpp"
#include "messages/transfers/transfer.hpp"
#include "messages/operator_commands/user_command.hpp"
#include "messages/user_lookup.hpp"

// channel ban
KORVANE_FUZZ_MESSAGE_DECODER(decode_channel_ban_message)

// channel membership
KORVANE_FUZZ_MESSAGE_DECODER(decode_channel_user_list_request)
KORVANE_FUZZ_MESSAGE_DECODER(decode_channel_kick)

// channel mode
KORVANE_FUZZ_MESSAGE_DECODER(decode_clear_channel)
KORVANE_FUZZ_MESSAGE_DECODER(decode_drop_channel)
KORVANE_FUZZ_MESSAGE_DECODER(decode_channel_mode)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_channel_clear)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_channel_mode)
KORVANE_FUZZ_MESSAGE_DECODER(decode_server_allowed_request)
KORVANE_FUZZ_MESSAGE_DECODER(decode_server_reboot_request)

// channel public
KORVANE_FUZZ_MESSAGE_DECODER(decode_public_message)
KORVANE_FUZZ_MESSAGE_DECODER(decode_channel_emote)
KORVANE_FUZZ_MESSAGE_DECODER(decode_channel_operator_emote)
KORVANE_FUZZ_MESSAGE_DECODER(decode_channel_wallop)
KORVANE_FUZZ_MESSAGE_DECODER(decode_channel_op_change)
KORVANE_FUZZ_MESSAGE_DECODER(decode_private_message)
KORVANE_FUZZ_MESSAGE_DECODER(decode_link_channel_member)

// channel voice
KORVANE_FUZZ_MESSAGE_DECODER(decode_channel_voice_change)
KORVANE_FUZZ_MESSAGE_DECODER(decode_link_voice_state)

// data port
KORVANE_FUZZ_MESSAGE_DECODER(decode_set_user_port_or_speed)
KORVANE_FUZZ_MESSAGE_DECODER(decode_change_data_port)
KORVANE_FUZZ_MESSAGE_DECODER(decode_data_port_error)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_set_user_port_or_speed)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_change_data_port)

// direct browse
KORVANE_FUZZ_MESSAGE_DECODER(decode_direct_browse_message)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_direct_browse)

// friends
KORVANE_FUZZ_MESSAGE_DECODER(decode_friend_command)

// ghost
KORVANE_FUZZ_MESSAGE_DECODER(decode_ghost_command)

// global user list
KORVANE_FUZZ_MESSAGE_DECODER(decode_register_user)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_register_user)
KORVANE_FUZZ_MESSAGE_DECODER(decode_set_remote_variable)

// hotlist
KORVANE_FUZZ_MESSAGE_DECODER(decode_hotlist_message)

// ignore list
KORVANE_FUZZ_MESSAGE_DECODER(decode_ignore_list_command)

// login
KORVANE_FUZZ_MESSAGE_DECODER(decode_login)
KORVANE_FUZZ_MESSAGE_DECODER(decode_password_check)

// muzzle
KORVANE_FUZZ_MESSAGE_DECODER(decode_muzzle_command)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_muzzle_command)

// pass through
KORVANE_FUZZ_MESSAGE_DECODER(decode_set_config_variable)
KORVANE_FUZZ_MESSAGE_DECODER(decode_console_command)
KORVANE_FUZZ_MESSAGE_DECODER(decode_client_blocklist)
KORVANE_FUZZ_MESSAGE_DECODER(decode_all_remote_variables)
KORVANE_FUZZ_MESSAGE_DECODER(decode_link_remote_disconnect)

// ping pong
KORVANE_FUZZ_MESSAGE_DECODER(decode_server_ping)
KORVANE_FUZZ_MESSAGE_DECODER(decode_ping_pong)
KORVANE_FUZZ_MESSAGE_DECODER(decode_cycle_user)
KORVANE_FUZZ_MESSAGE_DECODER(decode_redirect_user)

// server control
KORVANE_FUZZ_MESSAGE_DECODER(decode_unregister_user)
KORVANE_FUZZ_MESSAGE_DECODER(decode_set_user_password)
KORVANE_FUZZ_MESSAGE_DECODER(decode_change_user_level)
KORVANE_FUZZ_MESSAGE_DECODER(decode_change_password)
KORVANE_FUZZ_MESSAGE_DECODER(decode_server_link_command)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_unregister_user)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_set_user_password)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_change_user_level)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_change_password)

// server ping
KORVANE_FUZZ_MESSAGE_DECODER(decode_link_ping)

// set server passwords
KORVANE_FUZZ_MESSAGE_DECODER(decode_set_channel_level)
KORVANE_FUZZ_MESSAGE_DECODER(decode_set_channel_limit)
KORVANE_FUZZ_MESSAGE_DECODER(decode_channel_topic)
KORVANE_FUZZ_MESSAGE_DECODER(decode_channel_invite)
KORVANE_FUZZ_MESSAGE_DECODER(decode_set_server_passwords)

// share
KORVANE_FUZZ_MESSAGE_DECODER(decode_share_message)

// speed change
KORVANE_FUZZ_MESSAGE_DECODER(decode_speed_change)
KORVANE_FUZZ_MESSAGE_DECODER(decode_link_user_update)

// transfer
KORVANE_FUZZ_MESSAGE_DECODER(decode_transfer_request)
KORVANE_FUZZ_MESSAGE_DECODER(decode_queue_limit)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_transfer_request)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_queue_limit)

// user command
KORVANE_FUZZ_MESSAGE_DECODER(decode_kill_user)
KORVANE_FUZZ_MESSAGE_DECODER(decode_nuke_user)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_kill_user)
KORVANE_FUZZ_MESSAGE_DECODER(decode_linked_nuke_user)

// user lookup
KORVANE_FUZZ_MESSAGE_DECODER(decode_whois_request)
KORVANE_FUZZ_MESSAGE_DECODER(decode_user_lookup_request)
