#include "base/replicated/replicated_value.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/replicated/replicated_table.hpp"

namespace korvane::replicated {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Text = Versioned<std::string>;
using W = MergeWeight;

const Clock::time_point kNow = Clock::time_point{} + 1000h;

Text value(std::string text, std::int64_t millis, std::string server) {
  return Text{std::move(text), ChangeOrder{millis, std::move(server)}};
}
Text removal(std::int64_t millis, std::string server) { return Text{std::nullopt, ChangeOrder{millis, std::move(server)}}; }

TEST(ReplicatedMerge, WeighsTheIncomingChangeAgainstTheHeldOneByItsOrder) {
  struct Case {
    const char* what;
    std::optional<HeldValue<std::string>> held;
    IncomingValue<std::string> incoming;
    Stands stands;
    W weight;
    std::optional<std::string> after;  // the value held after
    bool value_changed;
  };
  const HeldValue<std::string> topic{value("old", 1000, "beta"), std::nullopt};
  const HeldValue<std::string> removed{removal(1000, "beta"), std::nullopt};
  const Case cases[] = {
      {"nothing held: a value is taken", std::nullopt, {value("new", 5, "alpha")}, Stands::Later, W::Fresh, "new", true},
      {"nothing held: a removal is taken, nothing shows", std::nullopt, {removal(5, "alpha")}, Stands::Later, W::Fresh,
       std::nullopt, false},
      {"older", topic, {value("new", 999, "zeta")}, Stands::Later, W::Loses, "old", false},
      {"newer", topic, {value("new", 1001, "alpha")}, Stands::Later, W::Passes, "new", true},
      {"the same order is the same change", topic, {value("other", 1000, "beta")}, Stands::Later, W::Same, "old",
       false},
      {"same millisecond, a server named after", topic, {value("new", 1000, "gamma")}, Stands::Later, W::Passes, "new",
       true},
      {"same millisecond, a server named before", topic, {value("new", 1000, "alpha")}, Stands::Later, W::Loses, "old",
       false},
      {"newer with the value held: its order is taken", topic, {value("old", 2000, "alpha")}, Stands::Later, W::Passes,
       "old", false},
      {"a newer removal removes the value", topic, {removal(1001, "alpha")}, Stands::Later, W::Passes, std::nullopt,
       true},
      {"an older value loses to a removal", removed, {value("back", 999, "zeta")}, Stands::Later, W::Loses,
       std::nullopt, false},
      {"a newer value over a removal", removed, {value("back", 1001, "alpha")}, Stands::Later, W::Passes, "back", true},
      {"the earlier stands: earlier", topic, {value("new", 999, "zeta")}, Stands::Earlier, W::Passes, "new", true},
      {"the earlier stands: later", topic, {value("new", 1001, "alpha")}, Stands::Earlier, W::Loses, "old", false},
      {"the earlier stands: tie, named before", topic, {value("new", 1000, "alpha")}, Stands::Earlier, W::Passes, "new",
       true},
      {"the earlier stands: tie, named after", topic, {value("new", 1000, "gamma")}, Stands::Earlier, W::Loses, "old",
       false},
  };
  for (const Case& c : cases) {
    const Merged<std::string> merged = merge_value(c.held, c.incoming, c.stands, kNow);
    EXPECT_EQ(merged.weight, c.weight) << c.what;
    const bool taken = c.weight == W::Fresh || c.weight == W::Passes;
    EXPECT_EQ(merged.changed, taken) << c.what;
    EXPECT_EQ(merged.value_changed, c.value_changed) << c.what;
    EXPECT_EQ(merged.held.current.value, c.after) << c.what;
    EXPECT_EQ(merged.held.current.order, taken ? c.incoming.change.order : c.held->current.order) << c.what;
    EXPECT_EQ(merged.displaced_own, std::nullopt) << c.what;
  }
}

TEST(ReplicatedMerge, NamesTheOwnChangeAChangeFromElsewhereDisplacedAtOnce) {
  const ChangeOrder own{1000, "beta"};
  struct Case {
    const char* what;
    Clock::duration own_age;
    IncomingValue<std::string> incoming;
    std::optional<ChangeOrder> displaced;
    bool own_after;  // the key holds a change made here after the merge
  };
  const Case cases[] = {
      {"displaced from elsewhere at once", 1s, {value("theirs", 1001, "gamma")}, own, false},
      {"displaced at the window's end", kMadeAtOnce, {value("theirs", 1001, "gamma")}, own, false},
      {"displaced past the window: not told", kMadeAtOnce + 1ms, {value("theirs", 1001, "gamma")}, std::nullopt,
       false},
      {"a removal from elsewhere displaces too", 1s, {removal(1001, "gamma")}, own, false},
      {"replaced by a change made here", 1s, {value("mine again", 1001, "beta"), true}, std::nullopt, true},
      {"the own change coming back", 1s, {value("mine", 1000, "beta")}, std::nullopt, true},
      {"an older change from elsewhere", 1s, {value("theirs", 999, "gamma")}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const HeldValue<std::string> held{Text{"mine", own}, OwnChange{own, kNow - c.own_age}};
    const Merged<std::string> merged = merge_value(std::optional(held), c.incoming, Stands::Later, kNow);
    EXPECT_EQ(merged.displaced_own, c.displaced) << c.what;
    EXPECT_EQ(merged.held.own.has_value(), c.own_after) << c.what;
  }
  // A change made here is held as the own change from the moment it is taken.
  const auto made = merge_value<std::string>(std::nullopt, {value("mine", 7, "beta"), true}, Stands::Later, kNow);
  EXPECT_EQ(made.held.own, (OwnChange{ChangeOrder{7, "beta"}, kNow}));
}

TEST(ReplicatedCells, FoldsKeysForgetsOldOnesAndKeepsTheMostItMay) {
  ReplicatedCells<std::string> cells(TableRule{.kept = 10s, .capacity = 2});
  EXPECT_TRUE(cells.merge("Zed", {value("a", 1, "s")}, kNow).changed);
  EXPECT_EQ(cells.merge("zED", {value("b", 1, "s")}, kNow).weight, W::Same);
  EXPECT_EQ(cells.held("ZED")->current.value, "a");
  // Weighed only: what a merge would do, nothing taken.
  EXPECT_EQ(cells.weigh("zed", {value("x", 2, "s")}, kNow).weight, W::Passes);
  EXPECT_EQ(cells.held("zed")->current.value, "a");
  (void)cells.merge("amy", {value("c", 1, "s")}, kNow + 5s);
  // A third key forgets the one touched longest ago.
  (void)cells.merge("bob", {value("d", 1, "s")}, kNow + 6s);
  EXPECT_EQ(cells.held("zed"), std::nullopt);
  EXPECT_EQ(cells.size(), 2u);
  // Untouched past the rule's time: forgotten, and a change of it is fresh again.
  EXPECT_EQ(cells.merge("amy", {value("e", 0, "s")}, kNow + 17s).weight, W::Fresh);
  EXPECT_EQ(cells.held("bob"), std::nullopt);

  (void)cells.merge("own", {value("mine", 9, "s"), true}, kNow + 17s);
  cells.forget_own("OWN");
  EXPECT_EQ(cells.held("own")->own, std::nullopt);
}

}  // namespace
}  // namespace korvane::replicated
