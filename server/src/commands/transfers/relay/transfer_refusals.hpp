#pragma once
// What the requester of a refused transfer message hears: for a download request a protocol
// answer first (206 when the target is not online, else the request echoed back as a 609), then
// the reason as message 404 in the server's language and the requester's encoding. A requester
// who hides ERROR notices gets no 404, except the Leech refusal, which is always told. A
// requester of a linked server gets its frames over its link instead, and only the protocol
// answer unless it is the Leech refusal.

#include <cstdint>
#include <string>

#include "commands/transfers/relay/transfer_relay.hpp"
#include "rt/awaitable.hpp"

namespace korvane::p2p_transfer {

// The numbers are the reasons' own.
enum class TransferRefusal : std::uint8_t {
  NotOnline = 0,
  Ignored = 1,
  BothFirewalled = 2,
  Leech = 3,
  MembershipGate = 4,
  ConsentPending = 5,
  NotEnoughPoints = 6,
  OwnShare = 7,
};

// The frames for a requester of this server; empty for a linked requester, whose frames were
// delivered over its link. `credit` is read by NotEnoughPoints, `nick` (decoded) by NotOnline
// and Ignored.
rt::Awaitable<FrameList> send_transfer_refusal_notice(TransferRelayContext context, TransferRefusal refusal,
                                                      std::int64_t credit, TransferRequester requester,
                                                      TransferRequestMessage message, std::string nick);

// Whether the requester's session hides ERROR notices: the session it asked from, or the
// user's primary session when it has none. False when there is none or the registry fails (logged).
bool requester_hides_error_notices(const TransferRelayContext& context, const TransferRequester& requester);

}  // namespace korvane::p2p_transfer
