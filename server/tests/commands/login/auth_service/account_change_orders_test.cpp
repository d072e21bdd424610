#include "commands/login/auth_service/account_change_orders.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/replicated/replicated_value.hpp"

namespace korvane::login_auth {
namespace {

// An account's order is held under its name's fold; a change from elsewhere that replaces one
// made here answers the one made here (its operators are told), and nothing else does.
TEST(AccountChangeOrders, AChangeFromElsewhereDisplacesTheOneMadeHereOnce) {
  struct Case {
    const char* what;
    bool first_own;
    AccountChangeOrder second;
    bool second_own;
    bool displaced;
  };
  const AccountChangeOrder here{1000, "beta"};
  const Case cases[] = {
      {"a later change from elsewhere replaces the own one", true, {1001, "alpha"}, false, true},
      {"a later change made here replaces it too, untold", true, {1001, "beta"}, true, false},
      {"a change from elsewhere replaces one from elsewhere, untold", false, {1001, "alpha"}, false, false},
      {"the own change heard back is no other change", true, {1000, "beta"}, false, false},
  };
  for (const Case& c : cases) {
    AccountChangeOrders orders;
    EXPECT_FALSE(orders.held("Zed")) << c.what;
    EXPECT_FALSE(orders.take("Zed", here, c.first_own)) << c.what;
    EXPECT_EQ(orders.held("zED"), here) << c.what;
    const auto displaced = orders.take("zed", c.second, c.second_own);
    EXPECT_EQ(displaced.has_value(), c.displaced) << c.what;
    if (c.displaced) {
      EXPECT_EQ(*displaced, here) << c.what;
    }
    EXPECT_EQ(orders.held("Zed"), c.second) << c.what;
    // Told once: a replacing change from elsewhere is no own change to displace.
    if (!c.second_own) {
      EXPECT_FALSE(orders.take("Zed", AccountChangeOrder{2000, "gamma"}, false)) << c.what;
    }
  }
}

// A change that was not stored gives its order back, unless another was taken since.
TEST(AccountChangeOrders, AChangeNotStoredGivesItsOrderBack) {
  AccountChangeOrders orders;
  const AccountChangeOrder first{1000, "beta"};
  const AccountChangeOrder second{1001, "beta"};
  orders.take("zed", second, true);
  orders.put_back("zed", second, std::nullopt);
  EXPECT_FALSE(orders.held("zed"));
  orders.take("zed", first, false);
  orders.take("zed", second, true);
  orders.put_back("Zed", second, first);
  EXPECT_EQ(orders.held("zed"), first);
  orders.take("zed", second, false);
  orders.put_back("zed", AccountChangeOrder{1002, "beta"}, first);
  EXPECT_EQ(orders.held("zed"), second);
}

// The one rule by which a part of an account takes a live change: a later order applies, an
// earlier or the same one does not; only a change from elsewhere displaces one made here, and
// only one made at once with it.
TEST(AccountChangeOrders, TheMergeRuleWeighsEveryIncomingChangeAlike) {
  const auto now = std::chrono::steady_clock::now();
  const AccountChangeOrder held{1000, "beta"};
  const std::int64_t window = replicated::kMadeAtOnce.count();
  struct Case {
    const char* what;
    std::optional<HeldChangeOrder> held;
    AccountChangeOrder incoming;
    bool incoming_own;
    bool applies;
    bool displaces;
  };
  const Case cases[] = {
      {"nothing held: any change applies", std::nullopt, {1, "alpha"}, false, true, false},
      {"a later time applies", HeldChangeOrder{held, false, now}, {1001, "alpha"}, false, true, false},
      {"an earlier time does not", HeldChangeOrder{held, false, now}, {999, "zeta"}, false, false, false},
      {"the same time, a later name applies", HeldChangeOrder{held, false, now}, {1000, "gamma"}, false, true, false},
      {"the same time, an earlier name does not", HeldChangeOrder{held, false, now}, {1000, "alpha"}, false, false,
       false},
      {"names compare in byte order", HeldChangeOrder{held, false, now}, {1000, "Zeta"}, false, false, false},
      {"the same order heard back changes nothing", HeldChangeOrder{held, true, now}, held, false, false, false},
      {"a later change from elsewhere displaces an own one made at once", HeldChangeOrder{held, true, now},
       {1000 + window, "alpha"}, false, true, true},
      {"an own change made before the window is not told", HeldChangeOrder{held, true, now},
       {1001 + window, "alpha"}, false, true, false},
      {"a later change made here displaces nothing", HeldChangeOrder{held, true, now}, {1001, "beta"}, true, true,
       false},
      {"an earlier change from elsewhere displaces nothing", HeldChangeOrder{held, true, now}, {999, "alpha"}, false,
       false, false},
  };
  for (const Case& c : cases) {
    const ChangeOrderMerge merge = merge_change_order(c.held, c.incoming, c.incoming_own);
    EXPECT_EQ(merge.applies, c.applies) << c.what;
    EXPECT_EQ(merge.displaced_own.has_value(), c.displaces) << c.what;
    if (c.displaces) {
      EXPECT_EQ(*merge.displaced_own, held) << c.what;
    }
  }
}

// A level or password a link's initial exchange brings is weighed by the same order; the change
// it replaces is told when this server made it, however long ago (a split lasts as it lasts),
// also after a restart brought the order back from the store.
TEST(AccountChangeOrders, AnExchangedChangeDisplacesTheOneMadeHereWheneverItWasMade) {
  const auto now = std::chrono::steady_clock::now();
  const auto long_ago = now - std::chrono::hours(3);
  const AccountChangeOrder here{1000, "beta"};
  const AccountChangeOrder elsewhere{1000, "delta"};
  struct Case {
    const char* what;
    std::optional<HeldChangeOrder> held;
    AccountChangeOrder incoming;
    bool applies;
    bool displaces;
  };
  const std::int64_t hours = 3LL * 3600 * 1000;
  const Case cases[] = {
      {"no order held: the exchanged one applies, nothing displaced", std::nullopt, {5, "alpha"}, true, false},
      {"an older exchanged order changes nothing", HeldChangeOrder{here, true, now}, {999, "zeta"}, false, false},
      {"a newer one made hours later displaces this server's", HeldChangeOrder{here, true, long_ago},
       {1000 + hours, "alpha"}, true, true},
      {"a restored order of this server's is displaced too", HeldChangeOrder{here, false, long_ago}, {1001, "alpha"},
       true, true},
      {"a tie of times: the greater server name wins", HeldChangeOrder{here, true, now}, {1000, "gamma"}, true, true},
      {"a tie of times: the smaller server name loses", HeldChangeOrder{here, true, now}, {1000, "alpha"}, false,
       false},
      {"the same order heard back changes nothing", HeldChangeOrder{here, true, now}, here, false, false},
      {"another server's change replaced untold", HeldChangeOrder{elsewhere, false, now}, {1001, "alpha"}, true,
       false},
      {"this server's own later order heard back is no other change", HeldChangeOrder{here, true, now},
       {1001, "beta"}, true, false},
  };
  for (const Case& c : cases) {
    const ChangeOrderMerge merge = merge_exchanged_order(c.held, c.incoming, "beta");
    EXPECT_EQ(merge.applies, c.applies) << c.what;
    EXPECT_EQ(merge.displaced_own.has_value(), c.displaces) << c.what;
    if (c.displaces) {
      EXPECT_EQ(*merge.displaced_own, c.held->order) << c.what;
    }
  }
}

// An order the store kept goes back as one heard from elsewhere, never over a later one held.
TEST(AccountChangeOrders, ARestoredOrderNeverReplacesALaterOne) {
  AccountChangeOrders orders;
  orders.restore("zed", AccountChangeOrder{1000, "beta"});
  EXPECT_EQ(orders.held("Zed"), (AccountChangeOrder{1000, "beta"}));
  ASSERT_TRUE(orders.entry("zed"));
  EXPECT_FALSE(orders.entry("zed")->own);
  orders.restore("zed", AccountChangeOrder{999, "zeta"});
  EXPECT_EQ(orders.held("zed"), (AccountChangeOrder{1000, "beta"}));
  orders.take("zed", AccountChangeOrder{2000, "alpha"}, true);
  orders.restore("zed", AccountChangeOrder{1500, "beta"});
  EXPECT_EQ(orders.held("zed"), (AccountChangeOrder{2000, "alpha"}));
}

TEST(AccountChangeOrders, TellsTheOperatorsInTheirLanguage) {
  EXPECT_EQ(render_level_change_lost(protocol_text::ProtocolLocale::En, "zed", "beta", "Moderator", "2"),
            "The level change of \"zed\" made on this server did not stand: beta changed it at the same time, later "
            "in the network's order, to Moderator (2).");
  EXPECT_EQ(render_password_change_lost(protocol_text::ProtocolLocale::En, "zed", "beta"),
            "The password change of \"zed\" made on this server did not stand: beta changed it at the same time, "
            "later in the network's order, and its password stands.");
  EXPECT_NE(render_password_change_lost(protocol_text::ProtocolLocale::JaJp, "zed", "beta").find("zed"),
            std::string::npos);
}

}  // namespace
}  // namespace korvane::login_auth
