#include "commands/operator_notices/wallops/unregistered_login_wallop.hpp"

#include "operator_notices_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::operator_notices {
namespace unregistered_login_wallop_test {

struct RecordingRelay : UnregisteredLoginRelay {
  rt::Awaitable<void> relay_unregistered_login_wallop(std::string cp932_text, std::size_t max_payload) override {
    relayed.push_back(cp932_text);
    payload = max_payload;
    co_return;
  }
  std::vector<std::string> relayed;
  std::size_t payload = 0;
};

class UnregisteredLoginWallops : public testing::OnlineSessions {
 protected:
  void send(UnregisteredLoginEvent event) {
    rt::block_on(runtime_, send_unregistered_login_wallop(wallop, std::move(event)));
  }

  static UnregisteredLoginEvent event(std::string name, std::optional<std::string> version = "1.2") {
    return UnregisteredLoginEvent{.username = std::move(name),
                                  .origin_server = "hub.example",
                                  .client_name = "WinMX",
                                  .client_version = std::move(version),
                                  .source_ip = "192.0.2.7"};
  }

  std::shared_ptr<WallopDispatchCounters> counters = std::make_shared<WallopDispatchCounters>();
  std::shared_ptr<UnregisteredLoginWallop> wallop = std::make_shared<UnregisteredLoginWallop>(
      registry, counters,
      std::make_shared<std::atomic<protocol_text::ProtocolLocale>>(protocol_text::ProtocolLocale::En),
      std::make_shared<std::atomic<std::size_t>>(512));
  std::shared_ptr<RecordingRelay> relay = std::make_shared<RecordingRelay>();
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(UnregisteredLoginWallops, OperatorsWhoKeepWallopsGetTheLineAndTheLinksTheText) {
  online("mod", 1, {.level = 2});
  online("quiet", 2, {.level = 3, .hidden = session_registry::category::kWallop});
  online("user", 3, {.level = 1});
  wallop->install_relay(relay);
  send(event("newbie"));
  const std::string line =
      "[hub.example] Unregistered login rejected: username=newbie / IP=192.0.2.7 / client=WinMX 1.2 / "
      "reason=Only registered users are allowed to login";
  EXPECT_EQ(taken(1), std::vector<std::string>{line});
  EXPECT_TRUE(taken(2).empty());
  EXPECT_TRUE(taken(3).empty());
  EXPECT_EQ(relay->relayed, std::vector<std::string>{line});
  EXPECT_EQ(relay->payload, 512u);
  EXPECT_EQ(counters->attempted, 1u);
  EXPECT_EQ(counters->enqueued, 1u);
}

TEST_F(UnregisteredLoginWallops, NoVersionNoOperatorsAndAGoneRelay) {
  wallop->install_relay(relay);
  send(event("newbie", std::nullopt));
  ASSERT_EQ(relay->relayed.size(), 1u);
  EXPECT_NE(relay->relayed[0].find("client=WinMX / reason="), std::string::npos);
  EXPECT_EQ(counters->attempted, 0u);
  online("mod", 1, {.level = 2});
  relay.reset();
  send(event("other"));
  EXPECT_EQ(taken(1).size(), 1u);
}

TEST_F(UnregisteredLoginWallops, ANameCp932CannotHoldIsToldToNobody) {
  online("mod", 1, {.level = 2});
  wallop->install_relay(relay);
  send(event("\xF0\x9F\x98\x80"));
  EXPECT_TRUE(taken(1).empty());
  EXPECT_TRUE(relay->relayed.empty());
  registry->poison_state_for_test();
  send(event("newbie"));
  EXPECT_EQ(counters->registry_snapshot_failed, 1u);
  EXPECT_EQ(relay->relayed.size(), 1u);
}

}  // namespace unregistered_login_wallop_test
}  // namespace korvane::operator_notices
