#pragma once
// A guild runtime's side for the tests of the guild relays: connected peers with their
// capabilities and pending tables, the guild users it knows, and the messages it queued.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "links/queries/guild_query_relays.hpp"

namespace korvane::link_queries::testing {

// A peer named in `full` takes nothing.
class FakeGuildPeers final : public GuildQueryPeers {
 public:
  struct Peer {
    std::uint64_t generation = 1;
    std::set<std::uint8_t> capabilities{kGuildBrowseCapability, kGuildSearchCapability};
    SharedPendingRequests pending = std::make_shared<rt::Mutex<PendingRequestTable>>();
  };

  std::vector<GuildPeerTarget> collect_named_guild_peer_targets(std::uint8_t capability,
                                                                std::optional<std::string> name) override {
    std::vector<GuildPeerTarget> targets;
    for (const auto& [peer_name, peer] : peers) {
      if (name && *name != peer_name) continue;
      if (capability != kAnyGuildCapability && !peer.capabilities.contains(capability)) continue;
      targets.push_back(GuildPeerTarget{peer_name, peer.generation, peer.pending});
    }
    return targets;
  }
  std::string read_guild_local_identity() override { return "here"; }
  bool is_guild_remote_nick(std::string_view key) override { return guild_users.contains(std::string(key)); }
  bool queue_guild_request(const GuildPeerTarget& target, const GuildRequestMessage& message) override {
    if (full.contains(target.name)) return false;
    queued.emplace_back(target.name, message);
    return true;
  }

  std::size_t pending_on(const std::string& name) {
    return *peers.at(name).pending->with([](PendingRequestTable& table) { return table.size(); });
  }

  std::map<std::string, Peer> peers;
  std::set<std::string> guild_users;
  std::set<std::string> full;
  std::vector<std::pair<std::string, GuildRequestMessage>> queued;

  // The answer sink of a request still pending on the peer.
  std::optional<GuildAnswerSink> sink_of(const std::string& name, std::uint32_t id) {
    auto sink = peers.at(name).pending->with([&](PendingRequestTable& table) { return table.sink_of(id); });
    return sink ? *sink : std::nullopt;
  }
};

}  // namespace korvane::link_queries::testing
