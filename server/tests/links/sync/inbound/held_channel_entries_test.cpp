// The ordered changes a link's exchange sends of a channel's operators, voices and bans: each
// entry still in its list as given (in its own spelling), each removal as taken back (by the key
// its order is kept under), the last clear of the bans first, every one with its order.
#include "links/sync/inbound/held_channel_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_types.hpp"
#include "messages/links/ordered_change.hpp"

namespace korvane::link_sync_inbound {
namespace {

using protocol::ChangeOrder;

struct Sent {
  std::uint16_t type = 0;
  std::string payload;
  ChangeOrder order;
  friend bool operator==(const Sent&, const Sent&) = default;
};

std::vector<Sent> decoded(const std::vector<protocol::WireMessage>& frames) {
  std::vector<Sent> sent;
  for (const auto& frame : frames) {
    auto ordered = protocol::decode_ordered_change(frame);
    EXPECT_TRUE(ordered.has_value());
    if (!ordered) continue;
    EXPECT_EQ(ordered->inner.type, protocol::kLinkChannelSettingType);
    auto command = protocol::decode_channel_setting(ordered->inner);
    EXPECT_TRUE(command.has_value());
    if (!command) continue;
    sent.push_back({command->type, std::string(command->payload.view()), ordered->order});
  }
  return sent;
}

TEST(HeldChannelEntries, EachEntryGoesAsGivenOrTakenBackWithItsOrder) {
  channel_membership::HeldChannelEntries channel;
  channel.name = "#Held";
  channel.operators = {"Opal"};
  channel.operator_orders = {{"opal", {10, "a"}}, {"gone", {11, "b"}}};
  channel.voices = {};
  channel.voice_orders = {{"vera", {12, "a"}}};
  channel.bans = {"Bob!*", "has space"};
  channel.ban_orders = {{"bob!*", {13, "a"}}, {"eve!*", {14, "c"}}, {"has space", {15, "a"}}};
  channel.ban_clear_order = ChangeOrder{9, "z"};
  const std::vector<Sent> expected{
      {protocol::kChannelBanClearType, "#Held", {9, "z"}},
      {protocol::kChannelOpTakeType, "#Held gone", {11, "b"}},
      {protocol::kChannelOpGiveType, "#Held Opal", {10, "a"}},
      {protocol::kVoiceTakeType, "#Held vera", {12, "a"}},
      {protocol::kChannelBanAddType, "#Held Bob!*", {13, "a"}},
      {protocol::kChannelBanRemoveType, "#Held eve!*", {14, "c"}},
      // A ban text with a space would read as a ban and a reason: it is left out.
  };
  EXPECT_EQ(decoded(held_channel_entry_frames(channel)), expected);
}

TEST(HeldChannelEntries, AChannelWithoutOrdersSendsNothing) {
  channel_membership::HeldChannelEntries channel;
  channel.name = "#plain";
  channel.operators = {"opal"};
  channel.bans = {"bob!*"};
  EXPECT_TRUE(held_channel_entry_frames(channel).empty());
}

}  // namespace
}  // namespace korvane::link_sync_inbound
