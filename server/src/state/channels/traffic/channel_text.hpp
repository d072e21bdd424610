#pragma once
// Channel text: public text (client 402, reaching every local member as 403, the sender
// included) and emotes (824) from a local member, the checks of public text without delivery,
// and public text or emotes from a linked server or guild peer. The text is decoded, checked,
// cut to the channel byte limit, encoded for each member and try-sent under one hold of the
// registry lock (delivery never waits and takes no lock of its own, so every member sees two
// texts of one channel in the same order); the skip and drop lines are written after it. One
// frame per (encoding, sender view) is shared by every recipient.
//
// The caller answers the sender: Refused with CHANNEL_CANNOT_TALK, nothing for Undecodable and
// Invalid; relaying to linked servers and the guild is the caller's as well.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"

namespace korvane::channel_membership {

using ChannelTextFailure = ChannelEmoteError;

// Where the two diagnostic lines go; empty: standard error.
using ChannelTextLineWriter = std::function<void(std::string_view)>;

struct MemberChannelText {
  SessionHandle sender;
  std::string_view channel;  // as received
  std::string_view text;     // as received
  std::string_view payload;  // the whole payload as received
  bool utf8 = false;
  std::uint16_t byte_limit = 0;  // the policy's channel message byte limit
  bool refused = false;          // muzzled, or barred by the login consent
  bool prevent_shouting = false;
  ChannelTextLineWriter write_line;
};

struct ChannelTextDelivery {
  std::string channel;  // the decoded channel argument as the sender wrote it
  std::string payload;  // decoded; rebuilt by the shouting rule
};

// 403 to every member. Invalid: bad name, blank text or one beginning with '>', no channel, not
// a member; Refused (after the membership test): `refused`, or a moderated channel where the
// sender is neither channel operator nor voiced (voices compare under the name fold).
[[nodiscard]] std::expected<ChannelTextDelivery, ChannelTextFailure> deliver_member_channel_text(
    const ChannelRegistry& registry, const MemberChannelText& request);

// 824 to every member. Refused first of all; Invalid for a text under 3 bytes, no channel or
// not a member. No moderation test.
[[nodiscard]] std::expected<ChannelTextDelivery, ChannelTextFailure> deliver_channel_emote(
    const ChannelRegistry& registry, const MemberChannelText& request);

// The checks of public text: the key, the display name and the cut text; nothing delivered.
[[nodiscard]] std::expected<CheckedChannelText, ChannelTextFailure> check_member_channel_text(
    const ChannelRegistry& registry, const MemberChannelText& request);

struct RemoteChannelText {
  std::uint16_t message_type = 0;  // 402 or 403 public, 824 emote
  std::string_view sender;
  std::uint64_t sender_level = 1;
  bool sender_cloaked = false;
  bool deliver = true;       // the caller's gate
  std::string_view channel;  // as received from the peer
  std::string_view text;
  bool utf8 = false;  // the peer's encoding
  std::uint16_t byte_limit = 0;
  bool rtf_allowed = false;
  ChannelTextLineWriter write_line;
};

// Text from another server: no membership, moderation or shouting test. In an anonymous
// channel the sender gets a nick number. Invalid: gate clear, bad name, blank public text, an
// emote under 3 bytes or with RTF where it is not allowed, another type, no channel.
[[nodiscard]] std::expected<void, ChannelTextFailure> deliver_linked_channel_text(const ChannelRegistry& registry,
                                                                                 const RemoteChannelText& request);

// After a delivery: the skip line (`skipped_code` recipients=<n>) when any recipient was skipped,
// then the drop line of the delivery counts.
void report_channel_delivery(const ChannelTextLineWriter& write_line, std::string_view skipped_code,
                             std::uint64_t skipped, const channel_notifications::DeliveryCounts& counts,
                             channel_notifications::NotificationKind kind);

// Writes one diagnostic line through the writer, or to standard error.
void write_channel_text_line(const ChannelTextLineWriter& write_line, std::string_view line);

}  // namespace korvane::channel_membership
