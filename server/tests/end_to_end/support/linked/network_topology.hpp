#pragma once
// The networks the checker runs on: the real servers, the joins between them (each named by the
// server that dials and the one it dials, and whether it is a server link or a guild peering),
// and what a test does to start a server again or to disable and enable a join; which servers
// still reach each other with one server down or one join disabled; the name under which a user
// of one server is seen on another; and a linked-server or guild-peer row's enabled flag changed
// over the admin API.

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/linked_server_process.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_http.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::test_helpers {

// A server link joins two servers into one: they share their users, accounts and channels under
// the users' own names. Guild peers stay apart: each shows the other's users under their names
// where those are free on it and qualified with the hosting peer's abbreviation where not, and
// the servers linked to a peer see the other peers' users under that qualified alias.
enum class NetworkJoin { link, guild };

struct NetworkLink {
  std::size_t dialer = 0;
  std::size_t dialed = 0;
  NetworkJoin join = NetworkJoin::link;
};

struct NetworkTopology {
  std::vector<LinkedServer*> servers;
  std::vector<NetworkLink> links;
  std::vector<std::string> abbreviations;  // each guild peer's short name, by server index
  // The server of that index started again on its data root, done once the network is whole.
  std::function<void(std::size_t)> restart;
  // The same in two halves, where a test offers them: the server started again on its data root
  // with its observer logged in, its links not waited for; and the wait until the network is
  // whole once more.
  std::function<void(std::size_t)> start_again;
  std::function<void()> until_whole;
  // The link of that index disabled (done once the dialer has let it go) or enabled again (done
  // once the network is whole).
  std::function<void(std::size_t, bool)> set_link_enabled;
  std::function<std::string()> logs;
};

// The servers that `from` forms one with by the server links that run, with `down_server` not
// running and `down_link` not joined (either may be past the end: none).
inline std::set<std::size_t> linked_part(const NetworkTopology& topology, std::size_t from, std::size_t down_server,
                                         std::size_t down_link) {
  std::set<std::size_t> part;
  if (from == down_server) return part;
  std::vector<std::size_t> next{from};
  while (!next.empty()) {
    const std::size_t at = next.back();
    next.pop_back();
    if (!part.insert(at).second) continue;
    for (std::size_t link = 0; link < topology.links.size(); ++link) {
      const NetworkLink& l = topology.links[link];
      if (l.join != NetworkJoin::link || link == down_link) continue;
      if (l.dialer == down_server || l.dialed == down_server) continue;
      if (l.dialer == at) next.push_back(l.dialed);
      if (l.dialed == at) next.push_back(l.dialer);
    }
  }
  return part;
}

// The set of servers each server reaches, with `down_server` not running and `down_link` not
// joined (either may be past the end: none): those it is linked with, and those linked with a
// guild peer of one of them. A guild peer passes on its own users and those of its links, never
// those of its other peers.
inline std::vector<std::set<std::size_t>> network_parts(const NetworkTopology& topology, std::size_t down_server,
                                                         std::size_t down_link) {
  const std::size_t count = topology.servers.size();
  std::vector<std::set<std::size_t>> reach(count);
  for (std::size_t from = 0; from < count; ++from) {
    const auto part = linked_part(topology, from, down_server, down_link);
    reach[from] = part;
    for (std::size_t link = 0; link < topology.links.size(); ++link) {
      const NetworkLink& l = topology.links[link];
      if (l.join != NetworkJoin::guild || link == down_link) continue;
      if (l.dialer == down_server || l.dialed == down_server) continue;
      if (part.contains(l.dialer)) reach[from].merge(linked_part(topology, l.dialed, down_server, down_link));
      if (part.contains(l.dialed)) reach[from].merge(linked_part(topology, l.dialer, down_server, down_link));
    }
  }
  return reach;
}

// The servers that `server` forms one with by server links alone, itself among them, with the
// network whole.
inline std::set<std::size_t> linked_with(const NetworkTopology& topology, std::size_t server) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  return linked_part(topology, server, kNone, kNone);
}

// The guild peering between the servers of `from`'s links and those of `to`'s, as (the peer on
// `from`'s side, the peer on `to`'s side); none where they are linked or not peered.
inline std::optional<std::pair<std::size_t, std::size_t>> guild_route(const NetworkTopology& topology,
                                                                     std::size_t from, std::size_t to) {
  const auto from_side = linked_with(topology, from);
  if (from_side.contains(to)) return std::nullopt;
  const auto to_side = linked_with(topology, to);
  for (const NetworkLink& l : topology.links) {
    if (l.join != NetworkJoin::guild) continue;
    if (from_side.contains(l.dialer) && to_side.contains(l.dialed)) return std::pair{l.dialer, l.dialed};
    if (from_side.contains(l.dialed) && to_side.contains(l.dialer)) return std::pair{l.dialed, l.dialer};
  }
  return std::nullopt;
}

// The name under which server `viewer` shows `nick`, held on server `holder`: the name itself
// across server links; across the guild, on the peer itself the name where it is free there (no
// account of `viewer` holds it) and otherwise, as on the servers linked to that peer, the name
// qualified with the abbreviation of the peer that announces the user.
inline std::string seen_as(const NetworkTopology& topology, const std::string& nick, std::size_t holder,
                           std::size_t viewer, bool viewer_knows_account) {
  const auto route = guild_route(topology, holder, viewer);
  if (!route) return nick;
  if (route->second == viewer && !viewer_knows_account) return nick;
  return nick + "(" + topology.abbreviations[route->first] + ")";
}

// Whether every running server shows every other's observer online, under the name it shows it
// by, within the limit: each join has formed and carried its users across.
inline bool observers_seen_until(const NetworkTopology& topology, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::size_t viewer = 0; viewer < topology.servers.size(); ++viewer) {
    if (!topology.servers[viewer]->process) continue;
    for (std::size_t held = 0; held < topology.servers.size(); ++held) {
      if (held == viewer || !topology.servers[held]->process) continue;
      const std::string name = seen_as(topology, topology.servers[held]->observer_name, held, viewer, false);
      if (!whois_until(*topology.servers[viewer]->observer, name, 604, deadline - std::chrono::steady_clock::now())) {
        return false;
      }
    }
  }
  return true;
}

// The admin API's PUT of `body` to `target` on `admin_port`, its password turned on at the first
// call, answered 200.
inline void put_admin_row(std::uint16_t admin_port, const std::string& target, const std::string& body) {
  std::string failure;
  std::vector<std::string> session = sign_in_admin_again(admin_port, failure);
  if (session.empty()) session = sign_in_admin(admin_port, failure);
  ASSERT_FALSE(session.empty()) << failure;
  const HttpAnswer changed = http_request(admin_port, "PUT", target, session, body);
  ASSERT_EQ(changed.status, 200) << changed.body;
}

// The enabled flag of `server`'s row for `peer` (dialled again every second while enabled) set
// over the admin API on `admin_port`.
inline void put_linked_server_enabled(std::uint16_t admin_port, const LinkedServer& peer, bool enabled) {
  put_admin_row(admin_port, "/api/v1/admin/linked-servers",
                R"({"hostname":")" + peer.ip + R"(","port":)" + std::to_string(peer.port()) + R"(,"enabled":)" +
                    (enabled ? "true" : "false") + R"(,"autoReconnect":true,"reconnectSeconds":1})");
}

// The enabled flag of the guild peer row for `peer` set over the admin API on `admin_port`:
// disabling closes the peering, enabling dials at once.
inline void put_guild_peer_enabled(std::uint16_t admin_port, const LinkedServer& peer, bool enabled) {
  put_admin_row(admin_port, "/api/v1/admin/guild-peers",
                R"({"hostname":")" + peer.ip + R"(","port":)" + std::to_string(peer.port()) + R"(,"connectHost":")" +
                    peer.ip + R"(","enabled":)" + (enabled ? "true" : "false") + R"(,"autoReconnect":true})");
}

}  // namespace korvane::test_helpers
