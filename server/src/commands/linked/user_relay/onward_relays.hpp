#pragma once
// A message a linked server routed here for a user who is not here: when the user is one of
// another linked server, it is handed on towards the link that owns that user, in the text
// encoding of that user's server. The answer says whether it was handed on; the send itself
// runs after it, as a task of its own, and a route that has gone meanwhile drops it there.

#include <cstdint>
#include <functional>
#include <string_view>

#include "commands/user_lookup/lookup_context.hpp"
#include "rt/awaitable.hpp"

namespace korvane::linked_user_relay {

struct OnwardRelayContext {
  user_lookup::LookupContext lookup;
  std::function<void(rt::Awaitable<void>)> start;  // runs the send; empty: nothing is handed on
};

// `text` is decoded; the message goes on as `type` with that text as its payload. False when
// the user is here, unknown, on a server that is not known, reached through the very link the
// message came through (two servers that disagree would pass it back and forth), or the text has
// no form there.
bool relay_to_linked_user(const OnwardRelayContext& context, std::uint64_t arrived_through, std::string_view user,
                          std::uint16_t type, std::string_view text);

}  // namespace korvane::linked_user_relay
