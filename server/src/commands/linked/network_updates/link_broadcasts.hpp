#pragma once
// What the link-event branches send further once they applied a change: a privileged command or
// a local member's join or part passed on to the linked servers, and the notice a local user
// gets when a channel voice or operator status was given to it or taken from it. Each swallows
// its own failures (one diagnostic line, never an answer to the caller), and each does nothing
// while no link layer runs. Notice texts are in the server's protocol language.

#include <cstdint>
#include <string>

#include "commands/linked/linked_command_context.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_commands {

// The link hand-over over the server's link broadcaster, its lines where the branches' go.
privileged_link_broadcast::LinkHandoverContext link_handover(const LinkedCommandContext& context);

// "<first> <second>" as a message of the type to every linked server; relay mode 1 (a command
// that came from a link) sends nothing.
rt::Awaitable<void> broadcast_privileged_link_message(const LinkedCommandContext& context, std::uint16_t type,
                                                      std::string first, std::string second,
                                                      std::uint8_t relay_mode);

// A local member joined (`join` 1: 400, then 8010 and 8009 for the set flags) or parted (0: 401).
rt::Awaitable<void> broadcast_channel_link_message(const LinkedCommandContext& context, std::uint8_t join,
                                                   std::string nickname, std::string channel,
                                                   std::uint8_t operator_flag, std::uint8_t voice_flag);

// Tells a local target that it may speak on the channel again (`given` 1, from an operator or,
// with `by_server`, a server named `actor`) or no longer. Channel-restricted: as a channel line
// to its sessions in the channel; otherwise as a server notice to every session. Unknown and
// remote targets are told nothing.
rt::Awaitable<void> deliver_channel_voice_notice(const LinkedCommandContext& context, std::string target,
                                                 std::string channel, std::string actor, std::uint8_t given,
                                                 std::uint8_t channel_restricted, std::uint8_t by_server);

// The same for channel operator status: made operator (`taken` 0) or no longer (1).
rt::Awaitable<void> deliver_channel_operator_notice(const LinkedCommandContext& context, std::string target,
                                                    std::string channel, std::uint8_t taken,
                                                    std::uint8_t channel_restricted);

inline constexpr std::string_view kVoiceNoticeDegraded = "KORVANE_CHANNEL_VOICE_NOTICE_DEGRADED target-delivery";
inline constexpr std::string_view kOperatorNoticeDegraded = "KORVANE_CHANNEL_OPERATOR_NOTICE_DEGRADED target-delivery";

}  // namespace korvane::linked_commands
