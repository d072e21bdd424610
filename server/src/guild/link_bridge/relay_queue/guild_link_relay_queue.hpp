#pragma once
// The guild's side of the crossing to the server links: every event that linked servers must see
// of a guild user becomes one link relay record, always under the user's alias, on one bounded
// queue that the link relay worker drains in order. A producer waits for a free place, so a slow
// link holds back the peer whose traffic fills the queue (its reader stops) instead of growing
// memory; before the bridge has started, and once the worker has closed the queue, a record is
// dropped. The queue's sending end lives in a set-once slot of the guild service.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "guild/presence/guild_presence_directory.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/oneshot.hpp"

namespace korvane::guild {

class GuildService;

// A guild user became known: what the links are told of it.
struct GuildLinkUserAppeared {
  std::string alias;
  std::string client;
  std::int64_t login_time = 0;  // Unix seconds
  std::uint32_t shared_files = 0;
  std::uint8_t speed = 0;
  std::uint8_t level = 1;
  bool cloaked = false;
  friend bool operator==(const GuildLinkUserAppeared&, const GuildLinkUserAppeared&) = default;
};

struct GuildLinkUserLeft {
  std::string alias;
  friend bool operator==(const GuildLinkUserLeft&, const GuildLinkUserLeft&) = default;
};

struct GuildLinkChannelMembership {
  bool joined = false;
  std::string alias;
  std::string channel;
  friend bool operator==(const GuildLinkChannelMembership&, const GuildLinkChannelMembership&) = default;
};

inline constexpr std::uint16_t kGuildLinkChannelTextCode = 402;
inline constexpr std::uint16_t kGuildLinkChannelEmoteCode = 824;

struct GuildLinkChannelText {
  std::uint16_t code = kGuildLinkChannelTextCode;  // 402 text, 824 emote
  std::string alias;
  std::string channel;
  std::string payload;  // as the links carry it: the channel name, a space and the text
  friend bool operator==(const GuildLinkChannelText&, const GuildLinkChannelText&) = default;
};

// A mark the worker answers when it reaches it: every record queued before it has been handed to
// the links by then, so what is sent to them afterwards comes behind those records.
struct GuildLinkRelayMark {
  std::shared_ptr<rt::oneshot::Sender<void>> reached;
  friend bool operator==(const GuildLinkRelayMark&, const GuildLinkRelayMark&) = default;
};

using GuildLinkRelayRecord = std::variant<GuildLinkUserAppeared, GuildLinkUserLeft, GuildLinkChannelMembership,
                                          GuildLinkChannelText, GuildLinkRelayMark>;

inline constexpr std::size_t kGuildLinkRelayCapacity = 4096;

// The sending end kept by the service.
struct GuildLinkRelayQueue {
  rt::mpsc::Sender<GuildLinkRelayRecord> sender;
};

struct GuildLinkRelayChannel {
  std::shared_ptr<GuildLinkRelayQueue> sending;
  rt::mpsc::Receiver<GuildLinkRelayRecord> receiving;
};

[[nodiscard]] GuildLinkRelayChannel new_guild_link_relay_queue(std::size_t capacity = kGuildLinkRelayCapacity);

// Waits for a free place and queues the record; dropped when no bridge runs or the queue closed.
rt::Awaitable<void> queue_guild_link_record(GuildService& service, GuildLinkRelayRecord record);

// The records queued in order, as queue_guild_link_record would one by one, with one wake-up of
// the worker for the records that found a free place at once.
rt::Awaitable<void> queue_guild_link_records(GuildService& service, std::vector<GuildLinkRelayRecord> records);

// Returns once every record queued before the call has been handed to the links, or dropped: a
// guild user's traffic sent to the links straight (a private message) then comes behind the
// announcement of that user, which the linked servers need first to take it.
rt::Awaitable<void> until_guild_link_records_handed(GuildService& service);

// What the links are told of a user, its texts taken from the record; none for a user without an
// alias.
[[nodiscard]] std::optional<GuildLinkUserAppeared> guild_link_appearance_of(GuildRemoteUser user);
// The same from a run's arrival, its texts copied out of the run into a record built where it is
// kept, at the end of `records`; nothing for a user without an alias.
void append_guild_link_appearance(std::vector<GuildLinkRelayRecord>& records, const GuildArrival& arrival);

// The records of a user's arrival and departure, each queued only for a user with an alias.
rt::Awaitable<void> relay_guild_user_appeared_to_links(GuildService& service, GuildRemoteUser user);
rt::Awaitable<void> relay_guild_users_left_to_links(GuildService& service, std::vector<GuildRemoteUser> users);

}  // namespace korvane::guild
