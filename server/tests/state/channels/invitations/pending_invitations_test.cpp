// The pending channel invitations: a newer invitation replaces an older one, an entry lives an
// hour to the second, and the forgetting of one user's entry.
#include "state/channels/invitations/pending_invitations.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane::channel_invitations {
namespace {

using std::chrono::seconds;

TEST(PendingInvitations, AnEntryLivesAnHourAndANewerOneReplacesIt) {
  const Clock::time_point t0{};
  struct Case {
    const char* what;
    seconds recorded_second;  // when bob's second invitation (to #b) was made; 0: none
    seconds asked;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"exactly an hour old stays", seconds(0), seconds(3600), "#a"},
      {"a second older is gone", seconds(0), seconds(3601), std::nullopt},
      {"the newer replaces the older", seconds(10), seconds(20), "#b"},
      // The older record expiring must not take the newer entry with it.
      {"the newer outlives the older's hour", seconds(10), seconds(3605), "#b"},
      {"and goes after its own hour", seconds(10), seconds(3611), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PendingInvitations table;
    table.record("Bob", "#a", t0);
    if (c.recorded_second != seconds(0)) table.record("bob", "#b", t0 + c.recorded_second);
    EXPECT_EQ(table.find("BOB", t0 + c.asked), c.found);
  }
}

TEST(PendingInvitations, ForgettingTouchesOnlyTheUsersEntry) {
  const Clock::time_point t0{};
  PendingInvitations table;
  table.record("bob", "#a", t0);
  table.record("carl", "#c", t0);
  table.forget("Bob", t0 + seconds(5));
  EXPECT_FALSE(table.find("bob", t0 + seconds(6)).has_value());
  EXPECT_EQ(table.find("carl", t0 + seconds(6)), "#c");
  table.forget("nobody", t0 + seconds(7));  // nothing to forget
  EXPECT_EQ(table.find("carl", t0 + seconds(8)), "#c");
}

TEST(PendingInvitations, TakingServesOnceAndLeavesTheOthers) {
  const Clock::time_point t0{};
  PendingInvitations table;
  table.record("bob", "#a", t0);
  table.record("carl", "#c", t0);
  EXPECT_EQ(table.take("BOB", t0 + seconds(1)), "#a");
  EXPECT_FALSE(table.take("bob", t0 + seconds(2)).has_value());
  EXPECT_FALSE(table.find("bob", t0 + seconds(2)).has_value());
  EXPECT_FALSE(table.take("carl", t0 + seconds(3601)).has_value());  // expired before it was taken
  table.record("bob", "#b", t0 + seconds(10));  // a new invitation serves again
  EXPECT_EQ(table.take("bob", t0 + seconds(11)), "#b");
}

}  // namespace
}  // namespace korvane::channel_invitations
