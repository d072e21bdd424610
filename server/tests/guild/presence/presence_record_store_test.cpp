#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "guild/presence/presence_records.hpp"

namespace korvane::guild {
namespace {

// The tables keep record numbers: every number must lead back to its own record, in the small
// first blocks and in the page-sized ones after them, and a place given back keeps its number.
TEST(PresenceRecordStoreTest, EveryNumberLeadsBackToItsOwnRecord) {
  constexpr std::uint32_t kRecords = 70000;  // the small blocks and three page-sized ones
  presence_records::RecordStore store;
  std::vector<presence_records::CompactUser*> taken;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    presence_records::CompactUser& record = store.take();
    ASSERT_EQ(record.number, i);
    record.login_time = i;
    taken.push_back(&record);
  }
  EXPECT_EQ(std::set<presence_records::CompactUser*>(taken.begin(), taken.end()).size(), kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    ASSERT_EQ(&store.at(i), taken[i]) << i;
    ASSERT_EQ(store.at(i).login_time, i) << i;
  }
  for (const std::uint32_t number : {0U, 16383U, 16384U, 40215U, kRecords - 1}) {
    store.give_back(*taken[number]);
    presence_records::CompactUser& again = store.take();
    EXPECT_EQ(&again, taken[number]) << number;
    EXPECT_EQ(again.number, number);
    EXPECT_EQ(again.login_time, 0) << number;
  }
}

// Names are kept in blocks that never move: every stretch must read back its own bytes, in the
// small first blocks and in the page-sized ones after them, a name larger than a block included;
// a stretch taken back is written over by the next one, and the count is of bytes kept.
TEST(PresenceNameBytesTest, EveryStretchReadsBackItsOwnBytesAcrossBlocks) {
  presence_records::NameBytes bytes;
  std::vector<std::pair<presence_records::Text, std::string>> kept;
  std::size_t total = 0;
  const auto keep = [&](std::string text) {
    kept.emplace_back(bytes.add(text), text);
    total += text.size();
  };
  for (std::size_t i = 0; total < (std::size_t{6} << 20); ++i) {
    keep("user" + std::to_string(i) + std::string(i % 37, static_cast<char>('a' + i % 26)));
    if (i == 1000) keep(std::string(std::size_t{3} << 20, 'z'));  // larger than a page-sized block
    if (i == 2000) keep("");
  }
  const presence_records::Text joined = bytes.add_joined("joe", "(AB)");
  const presence_records::Text dropped = bytes.add_joined("gone", "(AB)");
  bytes.take_back(dropped);
  keep("next");
  EXPECT_EQ(std::uint64_t{kept.back().first.offset}, std::uint64_t{dropped.offset});
  EXPECT_EQ(bytes.view(joined), "joe(AB)");
  EXPECT_EQ(bytes.size(), total + 7);
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(bytes.view(kept[i].first), kept[i].second) << i;
  presence_records::NameBytes other;
  other.swap(bytes);
  EXPECT_EQ(other.view(kept.back().first), "next");
  EXPECT_EQ(bytes.size(), 0U);
}

}  // namespace
}  // namespace korvane::guild
