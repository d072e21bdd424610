#pragma once
// The ordered change 8140 that servers of this build pass each other: a change of shared state
// (a relayed channel command) with the order every server applies such changes in, the
// originating server's change time in milliseconds and then its server name. The greater order
// wins, so two changes made at once on two servers end the same on every server. Pure codec;
// which peers may be sent it is the link layer's.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire_message.hpp"

namespace korvane::protocol {

inline constexpr std::uint16_t kLinkOrderedChangeType = 8140;

// Compared by the time first, then the server name byte by byte: the greater wins.
struct ChangeOrder {
  std::int64_t millis = 0;
  std::string server;

  friend std::strong_ordering operator<=>(const ChangeOrder&, const ChangeOrder&) = default;
  friend bool operator==(const ChangeOrder&, const ChangeOrder&) = default;
};

struct OrderedChange {
  ChangeOrder order;
  WireMessage inner;
};

// "<millis> <server> <inner type> <inner payload>"; none for a negative time, a server name that
// is empty or holds a space, or a payload over max_payload.
[[nodiscard]] std::optional<WireMessage> encode_ordered_change(const ChangeOrder& order, const WireMessage& inner,
                                                               std::size_t max_payload);
// The canonical form only (digits without a leading zero); the inner payload is shared with the
// frame's.
[[nodiscard]] std::optional<OrderedChange> decode_ordered_change(const WireMessage& message);

// A channel's setting as a server holds it (its topic, one mode letter, its member limit or
// level), sent inside an ordered change with the order of the change that set it when a link
// forms: "<command type> <command payload>", the command being the topic, mode, limit or level
// command without a sender. No user made it; it settles with the order it carries.
inline constexpr std::uint16_t kLinkChannelSettingType = 8142;

[[nodiscard]] WireMessage encode_channel_setting(const WireMessage& command);
// None when the payload holds no canonical type.
[[nodiscard]] std::optional<WireMessage> decode_channel_setting(const WireMessage& setting);

}  // namespace korvane::protocol
