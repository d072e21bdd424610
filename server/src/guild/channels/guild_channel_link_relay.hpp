#pragma once
// Where a guild user's channel joins, parts and text go on to the server links, always under
// the user's alias. The link side implements it over its relay queue: a producer awaits room in
// the queue, and a record that a closed queue refuses is dropped.

#include <cstdint>
#include <string>

#include "rt/awaitable.hpp"

namespace korvane::guild {

struct GuildChannelMembershipRecord {
  bool joined = true;
  std::string alias;
  std::string channel;  // the channel's name as this server keeps it
  friend bool operator==(const GuildChannelMembershipRecord&, const GuildChannelMembershipRecord&) = default;
};

struct GuildChannelTextRecord {
  std::uint16_t code = 402;  // 402 public text, 824 an emote
  std::string alias;
  std::string channel;
  std::string payload;  // the channel name, a space and the text (an emote's text in double quotes)
  friend bool operator==(const GuildChannelTextRecord&, const GuildChannelTextRecord&) = default;
};

class GuildChannelLinkRelay {
 public:
  virtual ~GuildChannelLinkRelay() = default;
  [[nodiscard]] virtual rt::Awaitable<void> queue_channel_membership(GuildChannelMembershipRecord record) = 0;
  [[nodiscard]] virtual rt::Awaitable<void> queue_channel_text(GuildChannelTextRecord record) = 0;
};

}  // namespace korvane::guild
