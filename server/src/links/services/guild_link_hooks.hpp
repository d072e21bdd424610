#pragma once
// What the link side hands the guild: traffic that users of linked servers address to a guild
// user, whom the linked servers know only by its alias, and what those users do in the channels
// the guild shares. The guild implements it; start-up gives the link-event handler a weak handle,
// and a handler that finds the target is no user of this server asks here before its own search
// goes on. Each operation runs on the caller's task and never waits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::link_services {

class GuildLinkHooks {
 public:
  virtual ~GuildLinkHooks() = default;
  // True when the target is a guild user: the message was taken over, delivered or not.
  virtual bool relay_link_private_message_to_guild(std::string_view sender, std::string_view target,
                                                   std::string_view text) const = 0;
  // A transfer failure (206 or 609) whose payload names the guild user by its alias; true when the
  // target is one (then the link side handles it no further).
  virtual bool relay_link_transfer_failure_to_guild(std::string_view target, std::uint16_t type,
                                                    std::string_view payload) const = 0;
  // An uploader's accept (204: the uploader, its address and data port, the file in double
  // quotes, the checksum and its speed) for the guild user of that alias; true when the target
  // is one (then the link side handles it no further).
  virtual bool relay_link_transfer_accept_to_guild(std::string_view target, std::string_view payload) const = 0;
  // A data-port error (626), ping (751) or pong (752) for a guild user; true when it was taken.
  virtual bool relay_link_notice_to_guild(std::string_view sender, std::string_view target, std::uint16_t type,
                                          const std::optional<std::string>& payload, bool utf8) const = 0;
  // A member joined or left a channel here by what a link reported (a user of a linked server, or
  // a user here whom a linked server's kick took out); nothing for a guild user whom the links
  // echo back under its alias. A part goes only where the member's join went.
  virtual void relay_link_channel_membership_to_guild(bool joined, std::string_view nickname,
                                                      std::string_view channel) const = 0;
  // What such a user said in a channel, delivered here: `line` is "channel text" in UTF-8 (an
  // emote's text in double quotes); nothing for a guild user's own line coming back.
  virtual void relay_link_channel_text_to_guild(std::string_view sender, std::string_view line, bool emote) const = 0;
};

}  // namespace korvane::link_services
