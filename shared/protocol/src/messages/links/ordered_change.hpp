#pragma once
// The ordered change 8140 that servers of this build pass each other: a change of shared state
// (a relayed channel command) with the order every server applies such changes in, the
// originating server's change time in milliseconds and then its server name. The greater order
// wins, so two changes made at once on two servers end the same on every server; the credited
// change 8141 wraps one with the name of the console operator it was made for. Pure codecs;
// which peers may be sent them is the link layer's.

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

// An ordered change made on a console operator's request, with the operator's name and the server
// name of the server whose console it was, so that the servers of this build that apply it name
// the operator as that server does.
inline constexpr std::uint16_t kLinkCreditedChangeType = 8141;

struct ChangeCredit {
  std::string operator_name;
  std::string server;
  friend bool operator==(const ChangeCredit&, const ChangeCredit&) = default;
};

struct CreditedChange {
  ChangeCredit credit;
  WireMessage inner;  // the ordered change
};

// "<operator> <server> <inner type> <inner payload>"; none when the inner message is no ordered
// change, a name is empty or holds a byte outside printable ASCII or a space, or the payload is
// over max_payload.
[[nodiscard]] std::optional<WireMessage> encode_credited_change(const ChangeCredit& credit, const WireMessage& inner,
                                                                std::size_t max_payload);
// Only the form encode_credited_change writes; the inner payload is shared with the frame's.
[[nodiscard]] std::optional<CreditedChange> decode_credited_change(const WireMessage& message);
// A channel's setting as a server holds it (its topic, one mode letter, its member limit or
// level), sent inside an ordered change with the order of the change that set it when a link
// forms: "<command type> <command payload>", the command being the topic, mode, limit or level
// command without a sender. No user made it; it settles with the order it carries.
inline constexpr std::uint16_t kLinkChannelSettingType = 8142;

[[nodiscard]] WireMessage encode_channel_setting(const WireMessage& command);
// None when the payload holds no canonical type.
[[nodiscard]] std::optional<WireMessage> decode_channel_setting(const WireMessage& setting);

}  // namespace korvane::protocol
