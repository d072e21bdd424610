#pragma once
// A peer table entry read under the table's lock, for the guild tests.

#include <gtest/gtest.h>

#include <string_view>

#include "guild/service/guild_service.hpp"

namespace korvane::guild {

// What `read` gives of the entry, under the table lock; a missing entry fails the test.
template <class F>
auto with_peer_entry(GuildService& service, std::string_view key, F read) {
  return service.peers()
      .with([&](GuildPeerTable& table) {
        auto found = table.entries.find(key);
        EXPECT_NE(found, table.entries.end()) << key;
        return read(found->second);
      })
      .value();
}

}  // namespace korvane::guild
