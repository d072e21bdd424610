#include "commands/user_lookup/shared_lookups.hpp"

#include <algorithm>

#include "base/lock_rank/lock_rank.hpp"

namespace korvane::user_lookup {

std::optional<std::size_t> choose_link_session_route(std::span<const LinkSessionRouteView> sessions,
                                                     std::string_view peer_name, std::int32_t server_id,
                                                     std::uint64_t link_id) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const auto& session = sessions[i];
    if (session.peer_name != peer_name || !session.routes) continue;
    auto route = session.routes->find(server_id);
    if (route == session.routes->end() || route->second != link_id) continue;
    if (!chosen || session.ordering < sessions[*chosen].ordering) chosen = i;
  }
  return chosen;
}

bool name_list_contains(rt::Mutex<std::vector<std::string>>& list, std::string_view name) {
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};  // a leaf: nothing is taken under it
  auto found = list.with([&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  });
  return found.value_or(false);
}

session_registry::UserEgress clone_egress_handle(const session_registry::UserEgress& egress) { return egress; }

std::uint64_t pack_session_flag_bits(std::uint64_t current, const StoredSessionFlags& flags, bool hides_whois) {
  std::uint64_t word = current & ~kPackedSessionFlagBits;
  const std::pair<bool, std::uint64_t> placed[] = {
      {flags.first, 0x1},      {flags.second, 0x2},         {flags.third, 0x400}, {flags.fourth, 0x200},
      {flags.fifth, 0x8000},   {flags.sixth, 0x10000000},   {flags.seventh, 0x8}, {hides_whois, 0x40000},
  };
  for (const auto& [set, bit] : placed) {
    if (set) word |= bit;
  }
  return word;
}

StoredSessionFlags stored_flags_of(const session_registry::CommittedIdentity& identity) {
  return StoredSessionFlags{.first = identity.muzzled,
                            .second = identity.hides_error,
                            .third = identity.hides_level,
                            .fourth = identity.hides_kill,
                            .fifth = identity.hides_cloak,
                            .sixth = identity.hides_mfriend,
                            .seventh = identity.cloaked};
}

std::optional<std::string> keep_nonempty_text(std::optional<std::string> text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace korvane::user_lookup
