#include "commands/login/auth_service/account_change_orders.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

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
