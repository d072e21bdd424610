#pragma once
// The networks the checker runs on: the real servers, the links between them (each named by the
// server that dials and the one it dials), and what a test does to start a server again or to
// disable and enable a link; which servers still reach each other with one server down or one
// link disabled; and a linked-server row's enabled flag changed over the admin API.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/linked_server_process.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_http.hpp"

namespace korvane::test_helpers {

struct NetworkLink {
  std::size_t dialer = 0;
  std::size_t dialed = 0;
};

struct NetworkTopology {
  std::vector<LinkedServer*> servers;
  std::vector<NetworkLink> links;
  // The server of that index started again on its data root, done once the network is whole.
  std::function<void(std::size_t)> restart;
  // The link of that index disabled (done once the dialer has let it go) or enabled again (done
  // once the network is whole).
  std::function<void(std::size_t, bool)> set_link_enabled;
  std::function<std::string()> logs;
};

// The set of servers each server reaches, with `down_server` not running and `down_link` not
// linked (either may be past the end: none).
inline std::vector<std::set<std::size_t>> network_parts(const NetworkTopology& topology, std::size_t down_server,
                                                         std::size_t down_link) {
  const std::size_t count = topology.servers.size();
  std::vector<std::set<std::size_t>> reach(count);
  for (std::size_t from = 0; from < count; ++from) {
    if (from == down_server) continue;
    std::vector<std::size_t> next{from};
    while (!next.empty()) {
      const std::size_t at = next.back();
      next.pop_back();
      if (!reach[from].insert(at).second) continue;
      for (std::size_t link = 0; link < topology.links.size(); ++link) {
        const NetworkLink& l = topology.links[link];
        if (link == down_link || l.dialer == down_server || l.dialed == down_server) continue;
        if (l.dialer == at) next.push_back(l.dialed);
        if (l.dialed == at) next.push_back(l.dialer);
      }
    }
  }
  return reach;
}

// The enabled flag of `server`'s row for `peer` (dialled again every second while enabled) set
// over the admin API on `admin_port`, its password turned on at the first call.
inline void put_linked_server_enabled(std::uint16_t admin_port, const LinkedServer& peer, bool enabled) {
  std::string failure;
  std::vector<std::string> session = sign_in_admin_again(admin_port, failure);
  if (session.empty()) session = sign_in_admin(admin_port, failure);
  ASSERT_FALSE(session.empty()) << failure;
  const std::string body = R"({"hostname":")" + peer.ip + R"(","port":)" + std::to_string(peer.port()) +
                           R"(,"enabled":)" + (enabled ? "true" : "false") +
                           R"(,"autoReconnect":true,"reconnectSeconds":1})";
  const HttpAnswer changed = http_request(admin_port, "PUT", "/api/v1/admin/linked-servers", session, body);
  ASSERT_EQ(changed.status, 200) << changed.body;
}

}  // namespace korvane::test_helpers
