#include "commands/login/auth_service/registration_orders.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "rt/runtime/runtime.hpp"

namespace korvane::login_auth {
namespace {

using Weight = RegistrationWeight;

TEST(RegistrationOrders, KeepsTheEarlierOfTwoRegistrationsOfOneName) {
  struct Case {
    const char* what;
    RegistrationOrder incoming;
    Weight weight;
  };
  const RegistrationOrder own{1000, "beta"};
  const Case cases[] = {
      {"the same registration again", {1000, "beta"}, Weight::Same},
      {"made earlier elsewhere", {999, "zeta"}, Weight::Prevails},
      {"made in the same millisecond on a server named before", {1000, "alpha"}, Weight::Prevails},
      {"made in the same millisecond on a server named after", {1000, "gamma"}, Weight::Loses},
      {"made later elsewhere", {1001, "alpha"}, Weight::Loses},
  };
  for (const Case& c : cases) {
    RegistrationOrders orders;
    orders.claim_own("Zed", own);
    EXPECT_EQ(orders.weigh("zED", c.incoming), c.weight) << c.what;
  }
  RegistrationOrders orders;
  EXPECT_EQ(orders.weigh("zed", own), Weight::Unknown);
}

TEST(RegistrationOrders, AnEarlierRegistrationTakenDisplacesTheOwnOneOnce) {
  RegistrationOrders orders;
  orders.claim_own("zed", {1000, "beta"});
  EXPECT_EQ(orders.take("zed", {999, "alpha"}), (RegistrationOrder{1000, "beta"}));
  // The own registration is gone: the one taken is now the name's, and a later one loses to it.
  EXPECT_EQ(orders.take("zed", {999, "alpha"}), std::nullopt);
  EXPECT_EQ(orders.weigh("zed", {1000, "beta"}), Weight::Loses);
  EXPECT_EQ(orders.known("zed"), (RegistrationOrder{999, "alpha"}));
}

TEST(RegistrationOrders, AnOwnRegistrationSettlesUnlessAnEarlierOneDisplacesIt) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  RegistrationOrders orders;
  orders.claim_own("kept", {1000, "beta"});
  EXPECT_TRUE(rt::block_on(runtime, orders.settle("kept", {1000, "beta"}, std::chrono::milliseconds(50))));

  orders.claim_own("lost", {1000, "beta"});
  // Displaced while it waits: the wait ends well before its window.
  std::thread displacing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)orders.take("lost", {999, "alpha"});
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(rt::block_on(runtime, orders.settle("lost", {1000, "beta"}, std::chrono::seconds(60))));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  displacing.join();
  EXPECT_FALSE(rt::block_on(runtime, orders.settle("lost", {1000, "beta"}, std::chrono::seconds(60))));
}

}  // namespace
}  // namespace korvane::login_auth
