#include "commands/operator_standing/user_state_orders.hpp"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::operator_standing {
namespace {

constexpr std::int64_t kNow = 1700000000000;

struct WeighCase {
  const char* name;
  std::optional<ChangeOrder> held;     // of "bob"'s muzzle, before the change
  std::optional<ChangeOrder> carried;  // none: made here ("here.example") or heard without one
  std::optional<ChangeOrder> expected;
  bool replaces_own = false;
};

TEST(UserStateOrders, AChangeAppliesOnlyOverAnOlderOneAndAnOwnChangeUndoneAtOnceIsNamed) {
  const WeighCase cases[] = {
      {"made here with nothing held", std::nullopt, std::nullopt, ChangeOrder{kNow, "here.example"}},
      {"made here behind a later one heard", ChangeOrder{kNow + 50, "there.example"}, std::nullopt,
       ChangeOrder{kNow + 51, "here.example"}},
      {"linked with nothing held", std::nullopt, ChangeOrder{kNow - 5, "there.example"},
       ChangeOrder{kNow - 5, "there.example"}},
      {"linked later than one heard", ChangeOrder{kNow - 5, "other.example"}, ChangeOrder{kNow, "there.example"},
       ChangeOrder{kNow, "there.example"}},
      {"linked older than the one held", ChangeOrder{kNow, "other.example"}, ChangeOrder{kNow - 1, "there.example"},
       std::nullopt},
      {"linked of the same time, the lesser name", ChangeOrder{kNow, "zulu.example"},
       ChangeOrder{kNow, "alpha.example"}, std::nullopt},
      {"the same change heard again", ChangeOrder{kNow, "there.example"}, ChangeOrder{kNow, "there.example"},
       std::nullopt},
      {"linked just after one made here", ChangeOrder{kNow, "here.example"}, ChangeOrder{kNow + 20, "there.example"},
       ChangeOrder{kNow + 20, "there.example"}, true},
      {"linked long after one made here", ChangeOrder{kNow - 60000, "here.example"},
       ChangeOrder{kNow, "there.example"}, ChangeOrder{kNow, "there.example"}},
  };
  for (const WeighCase& c : cases) {
    SCOPED_TRACE(c.name);
    UserStateOrders orders;
    if (c.held) orders.hold(OrderedState::Muzzle, "bob", *c.held, c.held->server == "here.example");
    const OrderedTurn turn = weigh_change(orders, OrderedState::Muzzle, "Bob", c.carried, "here.example", kNow);
    EXPECT_EQ(turn.order, c.expected);
    EXPECT_EQ(turn.replaced_own.has_value(), c.replaces_own);
  }
}

TEST(UserStateOrders, KeysFoldCaseAndEachStateKeepsItsOwn) {
  UserStateOrders orders;
  orders.hold(OrderedState::Ban, "Mallory!*", ChangeOrder{kNow, "there.example"}, false);
  EXPECT_EQ(orders.held(OrderedState::Ban, "mallory!*")->order, (ChangeOrder{kNow, "there.example"}));
  EXPECT_FALSE(orders.held(OrderedState::Muzzle, "mallory!*"));
  orders.hold(OrderedState::Ban, "mallory!*", ChangeOrder{kNow + 1, "here.example"}, true);
  EXPECT_EQ(orders.held(OrderedState::Ban, "MALLORY!*")->order, (ChangeOrder{kNow + 1, "here.example"}));
}

// A muzzle made here, then one of another server that finds the user muzzled already, then that
// server's unmuzzle: the unmuzzle undoes the change made here, and only that one is named.
TEST(UserStateOrders, AnOwnChangeStaysToBeUndoneBehindALinkedOneThatChangedNothing) {
  UserStateOrders orders;
  orders.hold(OrderedState::Muzzle, "bob", ChangeOrder{kNow, "here.example"}, true);
  const ChangeOrder muzzle{kNow + 1, "there.example"};
  ASSERT_EQ(weigh_change(orders, OrderedState::Muzzle, "bob", muzzle, "here.example", kNow).order, muzzle);
  orders.hold(OrderedState::Muzzle, "bob", muzzle, false);
  const OrderedTurn unmuzzle =
      weigh_change(orders, OrderedState::Muzzle, "bob", ChangeOrder{kNow + 2, "there.example"}, "here.example", kNow);
  EXPECT_EQ(unmuzzle.replaced_own, (ChangeOrder{kNow, "here.example"}));
  orders.forget_own(OrderedState::Muzzle, "bob");
  EXPECT_FALSE(
      weigh_change(orders, OrderedState::Muzzle, "bob", ChangeOrder{kNow + 3, "there.example"}, "here.example", kNow)
          .replaced_own);
}

TEST(UserStateOrders, TheLostNoticeNamesTheChangeTheTargetAndTheWinner) {
  EXPECT_EQ(render_change_lost(protocol_text::ProtocolLocale::En, LostChange::Unban, "mallory!*", "there.example"),
            "The unban of \"mallory!*\" made on this server was undone: there.example changed it at the same time, "
            "later, and its change stands on every server.");
  const std::string japanese =
      render_change_lost(protocol_text::ProtocolLocale::JaJp, LostChange::Muzzle, "bob", "there.example");
  EXPECT_NE(japanese.find("\"bob\""), std::string::npos);
  EXPECT_NE(japanese.find("there.example"), std::string::npos);
}

// An unban is a value: its order is kept in the store beside the bans, so that a server that
// restarts weighs a ban heard later (a server that was away bringing its copy back, or a link's
// exchange) against it and an older ban never stands again. Orders older than the bound are
// forgotten at the restore.
TEST(UserStateOrders, ARestartBringsBackEachKeptOrderAndAnOlderBanLosesToAKeptUnban) {
  const std::int64_t now = link_extension::change_clock_millis();
  const auto kept = std::chrono::duration_cast<std::chrono::milliseconds>(kUserStateOrderKept).count();
  struct RestartCase {
    const char* name;
    ChangeOrder kept_unban;  // the unban's order, held and stored before the restart
    ChangeOrder heard_ban;   // a ban heard after it
    bool ban_stands;
  };
  const RestartCase cases[] = {
      {"an older ban", {now - 5000, "there.example"}, {now - 9000, "away.example"}, false},
      {"a newer ban", {now - 9000, "there.example"}, {now - 5000, "away.example"}, true},
      {"a tie of time, the lesser name", {now - 5000, "there.example"}, {now - 5000, "alpha.example"}, false},
      {"a tie of time, the greater name", {now - 5000, "there.example"}, {now - 5000, "zulu.example"}, true},
      {"the same change again", {now - 5000, "there.example"}, {now - 5000, "there.example"}, false},
      {"an unban past the bound is forgotten", {now - kept - 60000, "there.example"},
       {now - kept - 90000, "away.example"}, true},
  };
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.name);
    db::testing::TempDatabase temp;
    auto store = std::make_shared<const db::MainDatabase>(db::schema::open_main_database(temp.path()).value());
    {
      UserStateOrders before(store);
      rt::block_on(runtime, before.restore("here.example"));
      before.hold(OrderedState::Ban, "mallory!*", c.kept_unban, false);
      EXPECT_TRUE(rt::block_on(runtime, before.keep(OrderedState::Ban, "Mallory!*")));
      // A muzzle of the same key is an order of its own.
      before.hold(OrderedState::Muzzle, "mallory!*", ChangeOrder{now, "there.example"}, false);
      EXPECT_TRUE(rt::block_on(runtime, before.keep(OrderedState::Muzzle, "mallory!*")));
    }
    UserStateOrders after(store);
    rt::block_on(runtime, after.restore("here.example"));
    const OrderedTurn turn = weigh_change(after, OrderedState::Ban, "mallory!*", c.heard_ban, "here.example", now);
    EXPECT_EQ(turn.order.has_value(), c.ban_stands);
    ASSERT_TRUE(after.held(OrderedState::Muzzle, "MALLORY!*").has_value());
    EXPECT_EQ(after.held(OrderedState::Muzzle, "mallory!*")->order, (ChangeOrder{now, "there.example"}));
  }
}

}  // namespace
}  // namespace korvane::operator_standing
