#pragma once
// The decoders of the message rows (client_commands.cpp), one per way a frame becomes its
// command; each reads the frame through the row's builder and answers the builder's plan. A
// decoder shared by several rows tells their types apart by the frame's type.

#include "network/client_session/session/client_commands.hpp"

namespace korvane::open_nap_session::command_decoders {

// account_decoders.cpp (login, the own account, moderation and the server)
ArmDecision plain(const ArmBuilder& arms);
ArmDecision dropped(const ArmBuilder& arms);
ArmDecision password_check(const ArmBuilder& arms);
ArmDecision change_password(const ArmBuilder& arms);
ArmDecision link_speed(const ArmBuilder& arms);
ArmDecision data_port(const ArmBuilder& arms);
ArmDecision hotlist(const ArmBuilder& arms);
ArmDecision set_user_password(const ArmBuilder& arms);
ArmDecision user_level(const ArmBuilder& arms);
ArmDecision kill_user(const ArmBuilder& arms);
ArmDecision nuke_user(const ArmBuilder& arms);
ArmDecision muzzle(const ArmBuilder& arms);
ArmDecision ghost(const ArmBuilder& arms);
ArmDecision unregister_user(const ArmBuilder& arms);
ArmDecision register_user(const ArmBuilder& arms);
ArmDecision redirect_user(const ArmBuilder& arms);
ArmDecision cycle_user(const ArmBuilder& arms);
ArmDecision user_port_or_speed(const ArmBuilder& arms);
ArmDecision server_passwords(const ArmBuilder& arms);
ArmDecision server_link(const ArmBuilder& arms);
ArmDecision linked_servers(const ArmBuilder& arms);
ArmDecision reboot(const ArmBuilder& arms);

// message_decoders.cpp (messages, user lookups and lists, transfers)
ArmDecision private_message(const ArmBuilder& arms);
ArmDecision user_ping(const ArmBuilder& arms);
ArmDecision data_port_error(const ArmBuilder& arms);
ArmDecision ignore_list(const ArmBuilder& arms);
ArmDecision friends(const ArmBuilder& arms);
ArmDecision server_ping(const ArmBuilder& arms);
ArmDecision global_user_list(const ArmBuilder& arms);
ArmDecision motd_request(const ArmBuilder& arms);
ArmDecision user_lookup(const ArmBuilder& arms);
ArmDecision whois(const ArmBuilder& arms);
ArmDecision user_speed(const ArmBuilder& arms);
ArmDecision transfer_request(const ArmBuilder& arms);
ArmDecision queue_limit(const ArmBuilder& arms);
ArmDecision direct_browse(const ArmBuilder& arms);

// channel_decoders.cpp (channels)
ArmDecision join_or_part(const ArmBuilder& arms);
ArmDecision channel_user_list(const ArmBuilder& arms);
ArmDecision public_message(const ArmBuilder& arms);
ArmDecision channel_emote(const ArmBuilder& arms);
ArmDecision channel_operator_emote(const ArmBuilder& arms);
ArmDecision channel_wallop(const ArmBuilder& arms);
ArmDecision channel_topic(const ArmBuilder& arms);
ArmDecision channel_level(const ArmBuilder& arms);
ArmDecision channel_limit(const ArmBuilder& arms);
ArmDecision channel_kick(const ArmBuilder& arms);
ArmDecision channel_invite(const ArmBuilder& arms);
ArmDecision clear_channel(const ArmBuilder& arms);
ArmDecision drop_channel(const ArmBuilder& arms);
ArmDecision channel_mode(const ArmBuilder& arms);
ArmDecision channel_ban(const ArmBuilder& arms);
ArmDecision operator_change(const ArmBuilder& arms);
ArmDecision voice_change(const ArmBuilder& arms);

}  // namespace korvane::open_nap_session::command_decoders
