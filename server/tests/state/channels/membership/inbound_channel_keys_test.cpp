#include "state/channels/membership/inbound_channel_keys.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::channel_membership {
namespace {

struct Case {
  std::vector<std::string_view> names;
  std::set<std::string> keys;
  bool fails;
};

TEST(InboundChannelKeys, FoldsNamesAndFailsOnTheFirstUnusableOne) {
  const std::string_view with_nul("a\0b", 3);
  const std::string longest(32, 'x');
  const std::vector<Case> cases = {
      {{longest}, {longest}, false},
      {{"Music", "MUSIC", "music"}, {"music"}, false},
      {{"\xc3\x84rger"}, {"\xc3\x84rger"}, false},  // a non-ASCII capital stays
      {{"ok", "bad\nname", "later"}, {"ok"}, true},
      {{"ok", ""}, {"ok"}, true},
      {{"a\rb"}, {}, true},
      {{with_nul}, {}, true},
      {{}, {}, false},
  };
  for (const auto& c : cases) {
    std::set<std::string> keys;
    const auto error = collect_inbound_voice_channel_keys(c.names, keys);
    EXPECT_EQ(error.has_value(), c.fails);
    if (error) {
      EXPECT_EQ(*error, "inbound-channel-voice");
    }
    EXPECT_EQ(keys, c.keys);
  }
}

TEST(InboundChannelKeys, ThirtyThreeBytesIsTooLong) {
  const std::string long_name(33, 'x');
  const std::vector<std::string_view> names = {long_name};
  std::set<std::string> keys;
  EXPECT_EQ(collect_inbound_voice_channel_keys(names, keys), kInboundChannelVoiceError);
}

}  // namespace
}  // namespace korvane::channel_membership
