#pragma once
// The one order in which every linked server applies changes of shared state that more than one
// server can make (a channel's topic, modes, limit, level, operators, voices, bans): by the
// originating server's change time in milliseconds, then its server name, the greater winning.
// A change carries its order to the servers of this build in an ordered change (8140); every
// other peer is sent the change as it always was, and applies it as it hears it. Pure.

#include <cstdint>
#include <optional>
#include <string_view>

#include "messages/links/ordered_change.hpp"

namespace korvane::link_extension {

using protocol::ChangeOrder;

// The wall clock in milliseconds since the epoch (the time a change made here carries).
std::int64_t change_clock_millis();

// The order of a change made here now: the clock's time, but past the one the state holds, so
// that a change made after another one this server already applied wins even behind a slow
// clock.
ChangeOrder next_local_order(std::int64_t now_millis, std::string_view own_server,
                             const std::optional<ChangeOrder>& current);

// Whether a change of this order replaces the state's: always over a state of no order.
bool order_wins(const ChangeOrder& candidate, const std::optional<ChangeOrder>& current);

}  // namespace korvane::link_extension
