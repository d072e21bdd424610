// The registered channels an import leaves: stored ones kept in their order unless an imported
// channel of the same key replaces them, imported ones appended, replaced names sorted by bytes.

#include "app/import/channel_merge.hpp"

#include <gtest/gtest.h>

namespace korvane::facenap_import {
namespace {

std::vector<channel::RegisteredChannel> named(std::initializer_list<std::string> names, std::string topic = {}) {
  std::vector<channel::RegisteredChannel> channels;
  for (const std::string& name : names) {
    channel::RegisteredChannel channel;
    channel.name = name;
    channel.topic = topic;
    channels.push_back(std::move(channel));
  }
  return channels;
}

std::vector<std::string> names_and_topics(const std::vector<channel::RegisteredChannel>& channels) {
  std::vector<std::string> out;
  for (const auto& channel : channels) out.push_back(channel.name + "/" + channel.topic);
  return out;
}

TEST(ChannelMerge, Cases) {
  struct Case {
    const char* name;
    std::vector<channel::RegisteredChannel> stored;
    std::vector<channel::RegisteredChannel> imported;
    std::vector<std::string> merged;
    std::vector<std::string> replaced;
  };
  const std::vector<Case> cases = {
      {"another letter case replaces and goes to the end", named({"Lobby", "help"}, "s"), named({"LOBBY"}, "i"),
       {"help/s", "LOBBY/i"}, {"Lobby"}},
      {"two stored channels of one key are both replaced", named({"#a", "#A", "#b"}, "s"), named({"#a"}, "i"),
       {"#b/s", "#a/i"}, {"#A", "#a"}},
      {"replaced names sorted by bytes", named({"alpha", "Zeta", "keep"}, "s"), named({"ZETA", "ALPHA"}, "i"),
       {"keep/s", "ZETA/i", "ALPHA/i"}, {"Zeta", "alpha"}},
      {"nothing in common", named({"x"}, "s"), named({"y"}, "i"), {"x/s", "y/i"}, {}},
      {"a stored name that is no channel name always stays", named({"", std::string(33, 'n')}, "s"), named({"n"}, "i"),
       {"/s", std::string(33, 'n') + "/s", "n/i"}, {}},
      {"nothing imported", named({"x", "y"}, "s"), {}, {"x/s", "y/s"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChannelMerge merge = merge_registered_channels(c.stored, c.imported);
    EXPECT_EQ(names_and_topics(merge.merged), c.merged);
    EXPECT_EQ(merge.replaced_names, c.replaced);
  }
}

}  // namespace
}  // namespace korvane::facenap_import
