#pragma once
// Small routines several subsystems share: the link session to route through, a case-sensitive
// name-list test, a copy of a user's egress, the packing of a session's flag word and the
// optional-text filter of the command loop.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rt/sync/sync.hpp"
#include "state/session_registry/session_entry.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::user_lookup {

// What the route choice reads of one link session.
struct LinkSessionRouteView {
  std::string_view peer_name;
  const std::map<std::int32_t, std::uint64_t>* routes = nullptr;  // server id → link id
  std::uint64_t ordering = 0;
};

// The index of the session whose peer name equals `peer_name` byte for byte and whose routes map
// `server_id` to `link_id`, with the smallest ordering value (the first one met on a tie).
std::optional<std::size_t> choose_link_session_route(std::span<const LinkSessionRouteView> sessions,
                                                     std::string_view peer_name, std::int32_t server_id,
                                                     std::uint64_t link_id);

// Byte for byte, case-sensitive; a poisoned list lists nothing.
bool name_list_contains(rt::Mutex<std::vector<std::string>>& list, std::string_view name);

// A handle sharing the same queue, byte budget and stop signal.
session_registry::UserEgress clone_egress_handle(const session_registry::UserEgress& egress);

// The stored flags a session's flag word is rebuilt from, in their stored order.
struct StoredSessionFlags {
  bool first = false;    // bit 0
  bool second = false;   // bit 1 (ERROR)
  bool third = false;    // bit 10 (LEVEL)
  bool fourth = false;   // bit 9 (KILL)
  bool fifth = false;    // bit 15 (CLOAK)
  bool sixth = false;    // bit 28 (MFRIEND)
  bool seventh = false;  // bit 3
};

// The bits this packing owns; every other bit of the word belongs to the caller.
inline constexpr std::uint64_t kPackedSessionFlagBits = 0x1004860B;

// `current` with the owned bits cleared, then the stored flags placed and bit 18 (WHOIS) set
// when `hides_whois`.
std::uint64_t pack_session_flag_bits(std::uint64_t current, const StoredSessionFlags& flags, bool hides_whois);

// The stored flags as a live session holds them.
StoredSessionFlags stored_flags_of(const session_registry::CommittedIdentity& identity);

// The text when present and not empty.
std::optional<std::string> keep_nonempty_text(std::optional<std::string> text);

}  // namespace korvane::user_lookup
