// The point commands over a session runtime context: the typer as the registry holds it, the
// context's main database as the point store, replies and the receiver's lines byte for byte,
// and nothing at all without a main database.

#include "commands/points/point_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "../../storage/points/point_store_fixture.hpp"
#include "../../state/session_registry/registry_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "state/context/context_construction.hpp"

namespace korvane::point_commands::point_command_tests {
namespace {

// "<type>:<payload>" of one frame.
std::string point_frame_text(const protocol::Bytes& frame) {
  const auto type = static_cast<unsigned>(static_cast<unsigned char>(frame.view()[2])) |
                    (static_cast<unsigned>(static_cast<unsigned char>(frame.view()[3])) << 8);
  return std::to_string(type) + ":" + std::string(frame.view().substr(4));
}

std::vector<std::string> point_frame_texts(const std::vector<protocol::Bytes>& frames) {
  std::vector<std::string> texts;
  for (const auto& frame : frames) texts.push_back(point_frame_text(frame));
  return texts;
}

class PointCommandsTest : public points::testing::PointRuleTest {
 protected:
  void SetUp() override {
    PointRuleTest::SetUp();
    runtime_bootstrap::SessionRuntimeContextInputs inputs;
    inputs.session_registry = registry;
    inputs.server_name = "hub.example";
    inputs.frame_limit = 2048;
    auto built = runtime_bootstrap::new_session_runtime_context(std::move(inputs));
    ASSERT_TRUE(built.has_value());
    context = std::move(*built);
    context.database = database();
    lookup.registry = registry;
    lookup.directory = context.remote_users;
    lookup.max_payload = 2048;
  }

  session_registry::SessionHandle online(const std::string& name, std::uint8_t n, std::uint8_t level = 1) {
    auto session = session_registry::testing::commit_online_session(*registry, name, n, level);
    receivers.emplace(name, std::move(session.receiver));
    return session.handle;
  }

  std::vector<std::string> received(const std::string& name) {
    std::vector<std::string> texts;
    while (auto message = receivers.at(name).try_take()) {
      for (const auto& frame : message->frames) texts.push_back(point_frame_text(frame));
    }
    return texts;
  }

  session_registry::SessionSnapshot snapshot(const session_registry::SessionHandle& handle) {
    auto taken = registry->snapshot_session(handle);
    EXPECT_TRUE(taken && *taken);
    return **taken;
  }

  points::PointDiagnostics diagnostics() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }

  std::vector<std::string> point_command(const session_registry::SessionHandle& sender, std::string text) {
    return point_frame_texts(rt::block_on(runtime, run_point_command(context, lookup, snapshot(sender), std::nullopt,
                                                                     std::move(text), diagnostics())));
  }

  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  runtime_bootstrap::SessionRuntimeContext context;
  user_lookup::LookupContext lookup;
  std::map<std::string, session_registry::EgressReceiver> receivers;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(PointCommandsTest, PointCommandRepliesAndReceiverLines) {
  const auto alice_id = add_user("alice", 40);
  const auto bob_id = add_user("bob", 3);
  (void)add_user("carl", std::nullopt);  // registered, without a point row
  const auto alice = online("alice", 1);
  (void)online("bob", 2);
  const struct {
    std::string text;
    std::vector<std::string> replies;
    std::vector<std::string> bob_gets;
  } cases[] = {
      {"", {"404:>point <user> <point> [reason]\t\t- give points to user", "404:<current point>  alice: 40"}, {}},
      {"bob 5 \"many thanks\"",
       {"404:Points transferred    alice: 35  bob: 8"},
       {"205:alice [Point transfer]", "205:alice alice transferred 5 points to you", "205:alice Reason: many thanks"}},
      {"bob 0x10", {"404:Points transferred    alice: 19  bob: 24"},
       {"205:alice [Point transfer]", "205:alice alice transferred 16 points to you"}},
      {"bob -5", {"404:Invalid value"}, {}},
      {"bob 20", {"404:Not enough points"}, {}},
      {"bob many", {}, {}},        // not a number
      {"bob 5000000000", {}, {}},  // beyond 32 bits
      {"nobody 1", {}, {}},        // online nowhere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(point_command(alice, c.text), c.replies);
    EXPECT_EQ(received("bob"), c.bob_gets);
  }
  EXPECT_EQ(balance_of(alice_id), 19);
  EXPECT_EQ(balance_of(bob_id), 24);
  EXPECT_TRUE(lines.empty());
}

// Tells the names of the accounts whose balance moved, in order.
class RecordingBalances final : public points::BalanceChangeObserver {
 public:
  void balance_changed(std::string_view user_name) override { names.emplace_back(user_name); }
  std::vector<std::string> names;
};

// What the links hear of: every balance a user's own action moved, through the context's
// observer, and nothing for an action that moved none.
TEST_F(PointCommandsTest, EachBalanceAUsersActionMovesIsToldToTheContextsObserver) {
  auto told = std::make_shared<RecordingBalances>();
  context.point_balances = told;
  (void)add_user("alice", 40);
  (void)add_user("bob", 3);
  (void)add_user("lee", 25);
  const auto alice = online("alice", 1);
  (void)online("bob", 2);
  const auto lee = online("lee", 3, 0);
  const struct {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> names;
  } cases[] = {
      {"a point transfer", [&] { (void)point_command(alice, "bob 5"); }, {"alice", "bob"}},
      {"a transfer refused", [&] { (void)point_command(alice, "bob 500"); }, {}},
      {"an upload earned",
       [&] { rt::block_on(runtime, apply_transfer_completion_points(context, alice, 221, diagnostics())); },
       {"alice"}},
      {"a Leech's download",
       [&] { rt::block_on(runtime, apply_transfer_completion_points(context, lee, 219, diagnostics())); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    told->names.clear();
    c.act();
    EXPECT_EQ(told->names, c.names);
  }
}

// Amount forms, reasons and the users that a transfer does not reach, each case on the balances
// the previous one left.
TEST_F(PointCommandsTest, AmountFormsReasonsAndUnreachableUsers) {
  const auto alice_id = add_user("alice", 40);
  const auto bob_id = add_user("bob", 0);
  const auto alice = online("alice", 1);
  (void)online("bob", 2);
  (void)online("dave", 3);  // online, no account
  const auto guest = online("guest", 4);
  const std::vector<std::string> title{"205:alice [Point transfer]"};
  const struct {
    std::string text;
    std::vector<std::string> replies;
    std::vector<std::string> bob_gets;
  } cases[] = {
      {"bob $10", {"404:Points transferred    alice: 24  bob: 16"},
       {"205:alice [Point transfer]", "205:alice alice transferred 16 points to you"}},
      {"bob 5 many thanks", {"404:Points transferred    alice: 19  bob: 21"},
       {"205:alice [Point transfer]", "205:alice alice transferred 5 points to you", "205:alice Reason: many thanks"}},
      {"bob 1 \"thanks\"", {"404:Points transferred    alice: 18  bob: 22"},
       {"205:alice [Point transfer]", "205:alice alice transferred 1 points to you", "205:alice Reason: thanks"}},
      {"bob", {}, {}},        // no amount
      {"bob abc", {}, {}},    // not a number
      {"dave 1", {}, {}},     // not registered
      {"bob 18", {"404:Points transferred    alice: 0  bob: 40"},
       {"205:alice [Point transfer]", "205:alice alice transferred 18 points to you"}},
      {"bob 1", {"404:Not enough points"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(point_command(alice, c.text), c.replies);
    EXPECT_EQ(received("bob"), c.bob_gets);
  }
  EXPECT_EQ(balance_of(alice_id), 0);
  EXPECT_EQ(balance_of(bob_id), 40);
  // An unregistered typer sees the usage line and no balance; its transfer answers nothing.
  EXPECT_EQ(point_command(guest, ""), std::vector<std::string>{"404:>point <user> <point> [reason]\t\t- give points to user"});
  EXPECT_EQ(point_command(guest, "bob 1"), std::vector<std::string>{});
  // The sign is judged before the moderator-only rule.
  change_settings([](auto& settings) { settings.user_transfer_mod_plus_only = true; });
  EXPECT_EQ(point_command(alice, "bob -1"), std::vector<std::string>{"404:Invalid value"});
  EXPECT_TRUE(lines.empty());
}

TEST_F(PointCommandsTest, SettingsGateTransfersButNotTheUsageLine) {
  (void)add_user("alice", 20);
  (void)add_user("bob", 0);
  (void)add_user("mod", 20);
  const auto alice = online("alice", 1);
  const auto mod = online("mod", 2, 2);
  (void)online("bob", 3);
  change_settings([](auto& settings) { settings.user_transfer_mod_plus_only = true; });
  EXPECT_EQ(point_command(alice, "bob 1"), std::vector<std::string>{"404:Only moderators and above can use this."});
  EXPECT_EQ(point_command(mod, "bob 1"), std::vector<std::string>{"404:Points transferred    mod: 19  bob: 1"});
  change_settings([](auto& settings) { settings.enabled = false; });
  EXPECT_EQ(point_command(alice, "bob 1"), std::vector<std::string>{"404:This feature is currently disabled"});
  EXPECT_EQ(point_command(alice, "").size(), 2u);
}

TEST_F(PointCommandsTest, BalanceWhoisSuffixAndTransferSettlement) {
  const auto ann_id = add_user("ann", 25);
  (void)add_user("lee", 25);
  const auto ann = online("ann", 1);
  const auto lee = online("lee", 2, 0);
  EXPECT_EQ(rt::block_on(runtime, read_user_point_balance(context, "ANN", diagnostics())), std::optional<std::int64_t>(25));
  EXPECT_EQ(rt::block_on(runtime, read_user_point_balance(context, "nobody", diagnostics())), std::nullopt);
  EXPECT_EQ(rt::block_on(runtime, whois_point_suffix(context, "ann", diagnostics())), "   Point: 25");

  rt::block_on(runtime, settle_transfer_points(context, ann, points::TransferCompletion::Download, diagnostics()));
  EXPECT_EQ(balance_of(ann_id), 15);  // transferRequesterCost 10
  rt::block_on(runtime, settle_transfer_points(context, ann, points::TransferCompletion::Upload, diagnostics()));
  EXPECT_EQ(balance_of(ann_id), 25);  // transferSharerReward 10
  rt::block_on(runtime, settle_transfer_points(context, lee, points::TransferCompletion::Download, diagnostics()));
  EXPECT_EQ(rt::block_on(runtime, read_user_point_balance(context, "lee", diagnostics())), 25);  // a Leech
  EXPECT_TRUE(lines.empty());
}

// A finished transfer by its message type: 219 costs the downloader, 221 earns the uploader,
// every other type changes nothing.
TEST_F(PointCommandsTest, FinishedTransfersMoveByMessageType) {
  const auto ann_id = add_user("ann", 25);
  const auto ann = online("ann", 1);
  const std::pair<std::uint16_t, std::int64_t> steps[] = {{219, 15}, {221, 25}, {218, 25}, {220, 25},
                                                           {8112, 25}, {8113, 25}, {0, 25}};
  for (const auto& [type, balance] : steps) {
    rt::block_on(runtime, apply_transfer_completion_points(context, ann, type, diagnostics()));
    EXPECT_EQ(balance_of(ann_id), balance) << type;
  }
}

// Who neither pays nor earns: a Leech, an unregistered user, a zero cost or reward, points off.
TEST_F(PointCommandsTest, FinishedTransfersThatMoveNothing) {
  const auto ann_id = add_user("ann", 25);
  const auto lee_id = add_user("lee", 25);
  const auto ann = online("ann", 1);
  const auto lee = online("lee", 2, 0);
  const auto guest = online("guest", 3);
  for (const std::uint16_t type : {219, 221}) {
    rt::block_on(runtime, apply_transfer_completion_points(context, lee, type, diagnostics()));
    rt::block_on(runtime, apply_transfer_completion_points(context, guest, type, diagnostics()));
  }
  EXPECT_EQ(balance_of(lee_id), 25);
  change_settings([](auto& settings) {
    settings.transfer_requester_cost = 0;
    settings.transfer_sharer_reward = 0;
  });
  for (const std::uint16_t type : {219, 221}) {
    rt::block_on(runtime, apply_transfer_completion_points(context, ann, type, diagnostics()));
  }
  EXPECT_EQ(balance_of(ann_id), 25);
  change_settings([](auto& settings) {
    settings.transfer_requester_cost = 10;
    settings.transfer_sharer_reward = 10;
    settings.enabled = false;
  });
  for (const std::uint16_t type : {219, 221}) {
    rt::block_on(runtime, apply_transfer_completion_points(context, ann, type, diagnostics()));
  }
  EXPECT_EQ(balance_of(ann_id), 25);
  EXPECT_TRUE(lines.empty());
}

// The search charge: the cost while above the floor, a refusal at it,
// never a refusal for a Moderator or a session that is gone.
TEST_F(PointCommandsTest, SearchChargeStopsAtTheFloor) {
  using namespace session_registry::testing;
  const auto ann_id = add_user("ann", 1);
  const auto mod_id = add_user("mod", 0);
  const auto commit = [&](const std::string& name, std::uint8_t n, std::uint8_t level, points::AccountId id) {
    auto handle = registry->reserve_session(name, session_id(n)).value();
    auto channel = session_registry::create_client_egress(64000);
    EXPECT_TRUE(registry
                    ->commit_session(handle, session_registry::CommitRequest{.egress = channel.egress,
                                                                             .identity = identity_of(name, level, id),
                                                                             .login_password = std::nullopt,
                                                                             .peer_address = ipv4(192, 0, 2, n)})
                    .has_value());
    receivers.emplace(name, std::move(channel.receiver));
    return handle;
  };
  const auto ann = commit("ann", 1, 1, ann_id);
  const auto mod = commit("mod", 2, 2, mod_id);
  const auto charge = [&](const session_registry::SessionHandle& who) {
    return rt::block_on(runtime, charge_session_search_points(context, who, diagnostics()));
  };
  EXPECT_FALSE(charge(ann).refused);
  EXPECT_EQ(balance_of(ann_id), 0);
  EXPECT_TRUE(charge(ann).refused);
  EXPECT_EQ(balance_of(ann_id), 0);
  EXPECT_FALSE(charge(mod).refused);
  session_registry::SessionHandle gone;
  gone.id = session_id(9);
  EXPECT_FALSE(charge(gone).refused);
  EXPECT_TRUE(lines.empty());
}

// The charge that follows a search's threshold check runs on the settings that check read, not on
// a second read: what was stored in between does not count.
TEST_F(PointCommandsTest, ASearchIsChargedOnTheSettingsItsThresholdRead) {
  using namespace session_registry::testing;
  const auto ann_id = add_user("ann", 10);
  auto handle = registry->reserve_session("ann", session_id(1)).value();
  auto channel = session_registry::create_client_egress(64000);
  ASSERT_TRUE(registry
                  ->commit_session(handle, session_registry::CommitRequest{.egress = channel.egress,
                                                                           .identity = identity_of("ann", 1, ann_id),
                                                                           .login_password = std::nullopt,
                                                                           .peer_address = ipv4(192, 0, 2, 1)})
                  .has_value());
  receivers.emplace("ann", std::move(channel.receiver));
  auto stored = points::read_point_settings(database());
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(stored->settings.enabled);
  auto off = stored->settings;
  off.enabled = false;
  auto dearer = stored->settings;
  dearer.accepted_search_cost = 4;
  struct ChargeCase {
    std::string name;
    std::optional<open_nap_settings::PointSettings> read;
    std::int64_t balance_after;
  };
  const std::vector<ChargeCase> cases = {
      {"off when read, though stored on", off, 10},
      {"the cost that was read", dearer, 6},
      {"nothing read", std::nullopt, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = rt::block_on(runtime, charge_session_search_points(context, handle, c.read, diagnostics()));
    EXPECT_FALSE(answer.refused);
    EXPECT_EQ(balance_of(ann_id), c.balance_after);
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(PointCommandsTest, WithoutAMainDatabaseNothingIsAnswered) {
  (void)add_user("alice", 20);
  const auto alice = online("alice", 1);
  context.database.reset();
  EXPECT_EQ(point_command(alice, ""), std::vector<std::string>{});
  EXPECT_EQ(rt::block_on(runtime, read_user_point_balance(context, "alice", diagnostics())), std::nullopt);
  EXPECT_EQ(rt::block_on(runtime, whois_point_suffix(context, "alice", diagnostics())), "");
}

}  // namespace
}  // namespace korvane::point_commands::point_command_tests
