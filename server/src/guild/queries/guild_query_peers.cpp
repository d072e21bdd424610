#include "guild/queries/guild_query_peers.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/lock_rank/lock_rank.hpp"
#include "guild/relay/guild_presence_queries.hpp"
#include "guild/service/guild_peer_sends.hpp"

namespace korvane::guild {
namespace {

// A connected peer as the table showed it, before its query table is read.
struct CollectedPeer {
  std::string key;
  std::uint64_t generation = 0;
  std::shared_ptr<GuildQueryTable> queries;
};

GuildMessage guild_request_message(const link_queries::GuildRequestMessage& message) {
  switch (message.type) {
    case link_queries::kGuildBrowseRequestType:
      return BrowseRequest{message.server, message.request_id, message.nick, message.max_count, message.text};
    case link_queries::kGuildCancelType: return RequestCancel{message.server, message.request_id};
    default: return SearchRequest{message.server, message.request_id, message.nick, message.max_count, message.text};
  }
}

class RuntimeGuildQueryPeers final : public link_queries::GuildQueryPeers {
 public:
  explicit RuntimeGuildQueryPeers(std::weak_ptr<GuildService> service) : service_(std::move(service)) {}

  std::vector<link_queries::GuildPeerTarget> collect_named_guild_peer_targets(std::uint8_t capability,
                                                                              std::optional<std::string> peer) override {
    std::vector<link_queries::GuildPeerTarget> targets;
    const auto service = service_.lock();
    if (!service) return targets;
    std::vector<CollectedPeer> collected;
    (void)with_guild_peer_table(*service, [&](const GuildPeerTable& table) {
      for (const auto& [key, entry] : table.entries) {
        if (!entry.live || !entry.live->sender || !entry.live->queries) continue;
        if (peer && key != *peer) continue;
        const auto& capabilities = entry.live->capabilities;
        if (capability != link_queries::kAnyGuildCapability &&
            std::ranges::find(capabilities, capability) == capabilities.end()) {
          continue;
        }
        collected.push_back(CollectedPeer{key, entry.live->generation, entry.live->queries});
      }
    });
    for (auto& found : collected) {
      link_queries::SharedPendingRequests relayed;
      {
        lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
        (void)found.queries->with([&](GuildQueryMaps& maps) { relayed = maps.relayed; });
      }
      if (relayed) targets.push_back(link_queries::GuildPeerTarget{found.key, found.generation, std::move(relayed)});
    }
    return targets;
  }

  std::string read_guild_local_identity() override {
    const auto service = service_.lock();
    return service ? guild::read_guild_local_identity(*service).server_name : std::string();
  }

  bool is_guild_remote_nick(std::string_view key) override {
    const auto service = service_.lock();
    return service && is_guild_name(*service, key);
  }

  std::optional<std::pair<std::string, std::string>> find_guild_user(std::string_view name) override {
    const auto service = service_.lock();
    if (!service) return std::nullopt;
    auto found = find_guild_user_refreshed(*service, name);
    if (!found) return std::nullopt;
    return std::pair{std::move(found->peer), std::move(found->nick)};
  }

  bool queue_guild_request(const link_queries::GuildPeerTarget& target,
                           const link_queries::GuildRequestMessage& message) override {
    const auto service = service_.lock();
    if (!service) return false;
    std::optional<GuildPeerSender> sender;
    (void)with_guild_peer_table(*service, [&](const GuildPeerTable& table) {
      const auto found = table.entries.find(target.name);
      if (found == table.entries.end() || !found->second.live) return;
      if (found->second.live->generation != target.generation) return;
      sender = found->second.live->sender;
    });
    if (!sender) return false;
    return queue_guild_message_to_peer(*service, target.name, *sender, guild_request_message(message));
  }

 private:
  std::weak_ptr<GuildService> service_;
};

}  // namespace

std::shared_ptr<link_queries::GuildQueryPeers> new_guild_query_peers(std::weak_ptr<GuildService> service) {
  return std::make_shared<RuntimeGuildQueryPeers>(std::move(service));
}

}  // namespace korvane::guild
