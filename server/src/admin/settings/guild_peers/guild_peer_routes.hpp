#pragma once
// The guild peers as an administrator manages them: GET, POST, PUT and DELETE
// /api/v1/admin/guild-peers (the peer named by its host name in the body) and POST
// /api/v1/admin/guild-peers/connect. Every change is stored first and then reloaded into the
// running guild, and the reply says whether a restart is still needed; the list pairs each
// stored row with the peer's live status. Every body fault answers 400 "invalid_request"; the
// key travels as hexadecimal text, is stored sealed and is never answered. Every reply object
// writes its keys in byte order. Each handler acts only for an authenticated administrator.

#include <memory>
#include <optional>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "secret.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::guild {
class GuildRuntimeHandle;
}

namespace korvane::admin_guild_peers {

inline constexpr std::string_view kGuildPeersPath = "/api/v1/admin/guild-peers";
inline constexpr std::string_view kGuildPeerConnectPath = "/api/v1/admin/guild-peers/connect";

struct GuildPeerAdminState {
  db::MainDatabase database;
  std::shared_ptr<guild::GuildRuntimeHandle> guild;  // none while the guild does not run
};

admin_http::Router guild_peer_admin_routes(GuildPeerAdminState state);

// The key text without surrounding white space, at least 32 hexadecimal digits in pairs; none
// for anything else.
std::optional<protocol::SecretBytes> decode_guild_key_hex(std::string_view text);

}  // namespace korvane::admin_guild_peers
