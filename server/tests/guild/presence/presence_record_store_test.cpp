#include <gtest/gtest.h>

#include <cstdint>
#include <set>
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

}  // namespace
}  // namespace korvane::guild
