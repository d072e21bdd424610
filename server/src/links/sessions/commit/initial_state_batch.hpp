#pragma once
// What the commit of a peer's initial state derives from the intake before it takes any link
// lock: the users a local ban keeps out, the link-sync batch, the alias messages for the other
// links, the users' home servers and the servers reached through another. Plain functions over
// the intake; their only caller is initial_state_commit.cpp.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "links/runtime/link_directory.hpp"
#include "links/runtime/link_state.hpp"
#include "links/sessions/intake/initial_state_intake.hpp"
#include "links/sync/link_sync_hook.hpp"
#include "links/transport/compressed_link_frames.hpp"

namespace korvane::server_link {

// The users a local ban matches leave the state, and the ban messages for them are made.
struct BanScreening {
  std::set<std::string> banned;  // name keys
  std::vector<LinkFrame> messages;  // 8014 and 8021 of each banned user, in order
};

BanScreening screen_users(LinkSyncHook& hook, const InitialStateIntake& intake,
                          const std::optional<std::vector<server_link_persistence::LinkBanRecord>>& received,
                          std::int64_t now, const server_link_transport::LinkLogSink& log);

void drop_banned(InitialStateIntake& intake, const std::set<std::string>& banned);

// The aliases of the peer and of the servers behind it, each in an envelope from that server's
// own link id, for the other links (at once when synchronized, after their own commit when still
// forming): they heard of these servers by an 8011 alone, which carries no alias, and would name
// them by host where the peer's other neighbours use the alias. None when one cannot be built.
std::optional<std::vector<LinkFrame>> alias_messages(const InitialStateIntake& intake, std::int32_t peer_link_id,
                                                     std::uint64_t max_frame_length);

LinkSyncBatch build_batch(InitialStateIntake& intake, const std::string& peer, const IntakeSettings& settings,
                          std::optional<std::vector<server_link_persistence::LinkBanRecord>> bans);

// The home server of each user of the state, by name key.
std::map<std::string, std::int32_t> home_link_ids(const InitialStateIntake& intake);

bool holds_channel_role(const std::vector<IntakeChannelRole>& records, const std::string& key, std::string_view member);

// The servers announced under another announced server (not under the peer itself), with the
// host of the server each is reached through.
std::vector<std::pair<std::string, std::string>> servers_linked_through(const InitialStateIntake& intake);

}  // namespace korvane::server_link
