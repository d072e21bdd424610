#include "links/queries/guild_query_relays.hpp"

#include <algorithm>

#include "name_key.hpp"

namespace korvane::link_queries {
namespace {

// Whether a requesting nick may go to guild peers: a valid token that is no guild user's, so
// that a guild user's search is never sent back into the guild.
bool guild_requester_allowed(GuildQueryPeers& peers, std::string_view nick) {
  return is_valid_guild_token(nick) && !peers.is_guild_remote_nick(encoding::lowercase_chars(nick));
}

std::optional<std::uint32_t> allocate_guild_request(const GuildPeerTarget& target, const GuildAnswerSink& answers,
                                                    std::uint8_t kind) {
  if (!target.pending) return std::nullopt;
  auto allocated = target.pending->with(
      [&](PendingRequestTable& table) { return table.allocate(answers, kind); });
  return allocated ? *allocated : std::nullopt;
}

// The id out of the peer's table; whether it was still pending. Its sink is dropped here,
// after the table's lock.
bool withdraw_guild_request(const GuildPeerTarget& target, std::uint32_t id) {
  if (!target.pending) return false;
  auto taken = target.pending->with([&](PendingRequestTable& table) { return table.take(id); });
  return taken && taken->has_value();
}

// The message on the peer's queue, or the request withdrawn again.
bool queue_or_withdraw(GuildQueryPeers& peers, const GuildPeerTarget& target, const GuildRequestMessage& message) {
  if (peers.queue_guild_request(target, message)) return true;
  (void)withdraw_guild_request(target, message.request_id);
  return false;
}

}  // namespace

std::optional<std::uint32_t> PendingRequestTable::allocate(GuildAnswerSink sink, std::uint8_t kind) {
  if (pending_.size() >= kMaxPending) return std::nullopt;
  std::uint32_t id = last_;
  do {
    id = id == UINT32_MAX ? 1 : id + 1;
  } while (pending_.contains(id));
  pending_.emplace(id, Pending{std::move(sink), kind});
  last_ = id;
  return id;
}

std::optional<PendingRequestTable::Pending> PendingRequestTable::take(std::uint32_t id) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  Pending pending = std::move(found->second);
  pending_.erase(found);
  return pending;
}

std::optional<GuildAnswerSink> PendingRequestTable::sink_of(std::uint32_t id) const {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  return found->second.sink;
}

std::optional<GuildAnswerSink> PendingRequestTable::sink_of(std::uint32_t id, std::uint8_t kind) const {
  const auto found = pending_.find(id);
  if (found == pending_.end() || found->second.kind != kind) return std::nullopt;
  return found->second.sink;
}

std::optional<PendingRequestTable::Pending> PendingRequestTable::take(std::uint32_t id, std::uint8_t kind) {
  const auto found = pending_.find(id);
  if (found == pending_.end() || found->second.kind != kind) return std::nullopt;
  return take(id);
}

std::vector<std::pair<std::uint32_t, PendingRequestTable::Pending>> PendingRequestTable::take_all() {
  std::vector<std::pair<std::uint32_t, Pending>> taken;
  taken.reserve(pending_.size());
  for (auto& [id, pending] : pending_) taken.emplace_back(id, std::move(pending));
  pending_.clear();
  return taken;
}

bool is_valid_guild_token(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  return std::ranges::none_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == ' ' || c == '"' || byte < 0x20 || byte == 0x7F;
  });
}

std::vector<GuildPendingRequest> send_guild_search_request(GuildQueryPeers& peers, std::string_view nick,
                                                           std::string_view query, std::uint32_t max_count,
                                                           const GuildAnswerSink& answers) {
  std::vector<GuildPendingRequest> sent;
  if (max_count == 0 || !guild_requester_allowed(peers, nick)) return sent;
  const std::string server = peers.read_guild_local_identity();
  for (const auto& target : peers.collect_named_guild_peer_targets(kGuildSearchCapability, std::nullopt)) {
    const auto id = allocate_guild_request(target, answers, kGuildSearchKind);
    if (!id) continue;
    const GuildRequestMessage message{.type = kGuildSearchRequestType,
                                      .server = server,
                                      .request_id = *id,
                                      .nick = std::string(nick),
                                      .max_count = std::min(max_count, kGuildSearchMaxCount),
                                      .text = std::string(query)};
    if (queue_or_withdraw(peers, target, message)) sent.push_back(GuildPendingRequest{target.name, target.generation, *id});
  }
  return sent;
}

std::optional<GuildPendingRequest> send_guild_browse_request(GuildQueryPeers& peers, std::string_view nick,
                                                             std::string_view home_peer, std::string_view browsed,
                                                             std::uint32_t max_count, const GuildAnswerSink& answers) {
  if (max_count == 0 || !guild_requester_allowed(peers, nick)) return std::nullopt;
  const std::string server = peers.read_guild_local_identity();
  const auto targets = peers.collect_named_guild_peer_targets(kGuildBrowseCapability, std::string(home_peer));
  if (targets.empty()) return std::nullopt;
  const GuildPeerTarget& target = targets.front();
  const auto id = allocate_guild_request(target, answers, kGuildBrowseKind);
  if (!id) return std::nullopt;
  const GuildRequestMessage message{.type = kGuildBrowseRequestType,
                                    .server = server,
                                    .request_id = *id,
                                    .nick = std::string(nick),
                                    .max_count = max_count,
                                    .text = std::string(browsed)};
  if (!queue_or_withdraw(peers, target, message)) return std::nullopt;
  return GuildPendingRequest{target.name, target.generation, *id};
}

void cancel_guild_requests(GuildQueryPeers& peers, const std::vector<GuildPendingRequest>& requests) {
  if (requests.empty()) return;
  const std::string server = peers.read_guild_local_identity();
  for (const auto& request : requests) {
    const auto targets = peers.collect_named_guild_peer_targets(kAnyGuildCapability, request.peer);
    if (targets.empty() || targets.front().generation != request.peer_generation) continue;
    if (!withdraw_guild_request(targets.front(), request.request_id)) continue;
    const GuildRequestMessage cancel{.type = kGuildCancelType, .server = server, .request_id = request.request_id};
    (void)peers.queue_guild_request(targets.front(), cancel);
  }
}

}  // namespace korvane::link_queries
