#pragma once
// Projections of online users into what the guild federation and the channel relay send or
// compare: guild link-user entries, guild presentations, the once-only pair set and the walk
// over a session's channel memberships. Pure apart from the pair set's own lock; callers are
// the guild service and the channel relay.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/sync/sync.hpp"

namespace korvane::presence_projection {

using SessionIdBytes = std::array<std::uint8_t, 16>;

// What a guild link-user entry is made from.
struct GuildLinkUserSource {
  std::string display_name;
  std::string name_text;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  std::uint8_t flag = 0;
  std::uint8_t level = 0;  // 0..4; the console level 5 is never sent
  std::uint8_t speed = 0;
};

struct GuildLinkUserEntry {
  std::string origin;
  std::string display_name;
  std::string name_key;
  std::uint32_t count = 0;
  std::int64_t total = 0;
  std::uint8_t flag = 0;
  std::uint8_t level = 0;
  std::uint8_t speed = 0;  // 0..10
  friend bool operator==(const GuildLinkUserEntry&, const GuildLinkUserEntry&) = default;
};

// The parts of a session snapshot that the guild projections read.
struct SessionPresenceView {
  std::string name;
  std::string name_text;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  std::uint8_t mode_byte = 0;  // bit 1 is the entry's flag
  std::uint8_t level = 0;
  std::uint8_t speed = 0;
  std::optional<std::string> presented_name;
  std::string presented_second_text;
  std::uint32_t value32 = 0;
  std::uint64_t value = 0;
  bool flag_bit = false;
  std::uint8_t byte = 0;
};

struct GuildPresentation {
  std::string presented_name;
  std::string second_text;
  std::uint32_t value32 = 0;
  std::uint64_t value = 0;
  bool flag_bit = false;
  std::uint8_t byte = 0;
  SessionIdBytes peer_identity{};
  friend bool operator==(const GuildPresentation&, const GuildPresentation&) = default;
};

using PairSet = rt::Mutex<std::set<std::pair<std::string, std::string>>>;

// True when the pair was not in the set before; false when it was or the set is poisoned.
bool insert_pair_once(PairSet& set, std::string first, std::string second);

// None when the display name is no guild token or the level is above 4. Count and total are
// clamped to their wire ranges, the speed to 10; the name key is the name-key fold.
std::optional<GuildLinkUserEntry> build_guild_link_user_entry(std::string_view origin,
                                                              const GuildLinkUserSource& user);
std::optional<GuildLinkUserEntry> build_guild_link_user_entry_from_session(
    std::string_view origin, const SessionPresenceView& session);

// None when the session presents no name.
std::optional<GuildPresentation> build_guild_presentation(const SessionPresenceView& session,
                                                          const SessionIdBytes& peer_identity);

struct ChannelMemberEntry {
  SessionIdBytes session_id{};
  std::uint64_t generation = 0;
  std::string name;
};

using ChannelTable = std::map<std::string, std::vector<ChannelMemberEntry>>;

// Walks the channels a session has joined and yields, per channel, the session's own member
// entry (same id and generation); channels without one are passed over.
class ChannelMembershipWalk {
 public:
  ChannelMembershipWalk(SessionIdBytes session_id, std::uint64_t generation,
                        const std::set<std::string>& joined, const ChannelTable& channels)
      : session_id_(session_id),
        generation_(generation),
        next_(joined.begin()),
        end_(joined.end()),
        channels_(channels) {}

 private:
  friend const ChannelMemberEntry* next_channel_membership(ChannelMembershipWalk& walk);
  SessionIdBytes session_id_;
  std::uint64_t generation_;
  std::set<std::string>::const_iterator next_;
  std::set<std::string>::const_iterator end_;
  const ChannelTable& channels_;
};

// The next entry of the walk, or null when the joined set is exhausted.
const ChannelMemberEntry* next_channel_membership(ChannelMembershipWalk& walk);

}  // namespace korvane::presence_projection
