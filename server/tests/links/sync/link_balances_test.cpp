#include "links/sync/link_balances.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../storage/points/point_store_fixture.hpp"

namespace korvane::server_link {
namespace {

// Only the lookup by name matters to the balance operations.
class OnlineUsers : public SessionRegistryView {
 public:
  ViewResult<std::uint64_t> session_revision() override { return 0; }
  ViewResult<std::uint64_t> count_distinct_online_users() override { return sessions.size(); }
  ViewResult<std::vector<OnlineSessionView>> snapshot_online_sessions(std::size_t) override {
    return std::vector<OnlineSessionView>{};
  }
  ViewResult<std::optional<OnlineSessionView>> lookup_online_user(std::string_view name) override {
    if (poisoned) return std::unexpected(rt::LockError::Poisoned);
    auto found = sessions.find(std::string(name));
    if (found == sessions.end()) return std::nullopt;
    return found->second;
  }
  ViewResult<std::optional<LinkStateRecord>> read_link_state_record(std::string_view) override {
    return std::nullopt;
  }
  ViewResult<std::map<std::string, std::string>> online_ipv6_by_name() override {
    return std::map<std::string, std::string>{};
  }
  ViewResult<std::vector<std::string>> snapshot_online_user_names() override { return std::vector<std::string>{}; }

  std::map<std::string, OnlineSessionView> sessions;
  bool poisoned = false;
};

constexpr LinkGeneration kGeneration = 7;
constexpr LinkServerId kServer = 1200;

class LinkBalancesTest : public points::testing::PointRuleTest {
 protected:
  void SetUp() override {
    PointRuleTest::SetUp();
    context_.points = rule_context();
    context_.sessions = sessions_;
    context_.directory = directory_;
  }

  void add_remote(const std::string& nickname, LinkGeneration generation, LinkServerId server) {
    remote_user_directory::RemoteUser user;
    user.nickname = nickname;
    user.link = generation;
    user.server_id = server;
    ASSERT_TRUE(directory_->record_remote_user(std::move(user)).has_value());
  }

  std::optional<std::int64_t> remote_balance(const std::string& nickname) {
    auto found = directory_->find_remote_user(nickname);
    EXPECT_TRUE(found.has_value() && found->has_value());
    return found.has_value() && found->has_value() ? (*found)->point_balance : std::nullopt;
  }

  LinkBalanceRecord record(std::string nickname, std::int64_t balance, std::int32_t kind = 1) {
    LinkBalanceRecord r;
    r.kind = kind;
    r.nickname = std::move(nickname);
    r.generation = kGeneration;
    r.balance = balance;
    return r;
  }

  std::shared_ptr<OnlineUsers> sessions_ = std::make_shared<OnlineUsers>();
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory_ =
      std::make_shared<remote_user_directory::RemoteUserDirectory>();
  LinkBalanceContext context_;
};

TEST_F(LinkBalancesTest, BalanceGoesToTheRegisteredAccountOfThatName) {
  const auto alice = add_user("alice", 10);
  const auto gone = add_user("gone", 10, /*present=*/false);
  struct Case {
    const char* name;
    LinkBalanceRecord input;
  };
  const std::vector<Case> cases{
      {"kind 5 carries no balance", record("alice", 99, kBalanceKindWithoutBalance)},
      {"withdrawn registration", record("gone", 99)},
      {"no account", record("nobody", 99)},
  };
  for (const Case& c : cases) store_link_balance(context_, c.input);
  EXPECT_EQ(balance_of(alice), 10);
  EXPECT_EQ(balance_of(gone), 10);

  store_link_balance(context_, record("ALICE", -4));
  EXPECT_EQ(balance_of(alice), -4);
  EXPECT_TRUE(lines.empty());
}

TEST_F(LinkBalancesTest, UnreadableAccountsAreOneLine) {
  run("DROP TABLE registration_presence");
  store_link_balance(context_, record("alice", 3));
  EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_POINTS_DEGRADED error_id=link-balance-account"}));
}

TEST_F(LinkBalancesTest, LocalUserBalanceIsItsAccountsAndOnlyWhenRegistered) {
  const auto alice = add_user("alice", 10);
  const auto bob = add_user("bob", 10);
  sessions_->sessions["alice"] = OnlineSessionView{"alice", alice, true};
  // bob logged in without his registration: the balance has nowhere to go.
  sessions_->sessions["bob"] = OnlineSessionView{"bob", bob, false};
  add_remote("bob", kGeneration, kServer);

  apply_points_update_from_link(context_, kGeneration, kServer, "alice", 42);
  apply_points_update_from_link(context_, kGeneration, kServer, "bob", 42);
  EXPECT_EQ(balance_of(alice), 42);
  EXPECT_EQ(balance_of(bob), 10);
  EXPECT_EQ(remote_balance("bob"), std::nullopt);
  EXPECT_TRUE(lines.empty());
}

// Only the link session that reported the remote user, naming the user's server, moves its
// balance; the account of that name here then follows.
TEST_F(LinkBalancesTest, RemoteUserBalanceOnlyFromItsOwnLinkSession) {
  const auto carol = add_user("carol", 5);
  add_remote("Carol", kGeneration, kServer);
  apply_points_update_from_link(context_, kGeneration + 1, kServer, "carol", 80);
  apply_points_update_from_link(context_, kGeneration, kServer + 1, "carol", 80);
  EXPECT_EQ(remote_balance("carol"), std::nullopt);
  EXPECT_EQ(balance_of(carol), 5);

  apply_points_update_from_link(context_, kGeneration, kServer, "carol", 80);
  EXPECT_EQ(remote_balance("carol"), 80);
  EXPECT_EQ(balance_of(carol), 80);

  // A remote user without an account here keeps the balance in the directory only.
  add_remote("dave", kGeneration, kServer);
  apply_points_update_from_link(context_, kGeneration, kServer, "dave", 3);
  EXPECT_EQ(remote_balance("dave"), 3);
  EXPECT_TRUE(lines.empty());
}

TEST_F(LinkBalancesTest, UnreadableRegistryOrDirectoryIsOneLineAndNoChange) {
  const auto carol = add_user("carol", 5);
  add_remote("carol", kGeneration, kServer);
  sessions_->poisoned = true;
  apply_points_update_from_link(context_, kGeneration, kServer, "carol", 9);
  sessions_->poisoned = false;
  directory_->poison_for_test();
  apply_points_update_from_link(context_, kGeneration, kServer, "carol", 9);
  EXPECT_EQ(lines, (std::vector<std::string>{"KORVANE_POINTS_DEGRADED error_id=link-update-session",
                                             "KORVANE_POINTS_DEGRADED error_id=link-update-remote"}));
  EXPECT_EQ(balance_of(carol), 5);
}

}  // namespace
}  // namespace korvane::server_link
