#include "commands/moderation/ban_commands.hpp"

#include "commands/operator_standing/user_state_orders.hpp"
#include "moderation_test_support.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/bans/ban_store_lists.hpp"

namespace korvane::moderation {
namespace ban_commands_test {

using testing::ModerationFixture;
using session_registry::SessionHandle;

class BanCommands : public ModerationFixture {
 protected:
  OperatorCommandResult ban(std::uint16_t type, std::string arguments, std::uint64_t default_timeout = 2678400) {
    return run(execute_ban_command(moderation(), BanCommand{.actor_name = "admin",
                                                            .message_type = type,
                                                            .arguments = std::move(arguments),
                                                            .default_timeout = default_timeout,
                                                            .utf8 = true}));
  }

  // "user!address reason length" of each active ban, the length 0 for a permanent one.
  std::vector<std::string> stored_bans() {
    std::vector<std::string> out;
    const auto active = bans::list_active_bans(*database_, unix_now()).value();
    for (const auto& b : active) {
      const std::uint64_t length = b.expires_at == 0 ? 0 : b.expires_at - b.banned_at;
      out.push_back(b.username + "!" + b.ip_address + " " + b.reason + " " + std::to_string(length));
    }
    return out;
  }

  void SetUp() override {
    // Each test starts from no bans in the shared database.
    db::Connection connection = temp_->connect();
    ASSERT_TRUE(db::execute_statement(connection, "DELETE FROM ban_entries", {}).has_value());
  }
};

struct AddCase {
  const char* name;
  std::uint16_t type;
  std::string arguments;
  std::uint64_t default_timeout;
  ModerationOutcome outcome;
  std::vector<std::string> stored;  // "user!address reason length"
  std::vector<std::string> relayed;
  std::vector<std::string> replies;
};

TEST_F(BanCommands, BansAreStoredAnnouncedAndRelayedByTheirArguments) {
  const AddCase cases[] = {
      {"612 with a timeout", 612, "bob spam 3600", 2678400, ModerationOutcome::Applied, {"bob!* spam 3600"},
       {"8116|admin|bob 3600 spam|0"}, {}},
      {"612 whose third argument is a word", 612, "bob spam flood", 2678400, ModerationOutcome::Applied,
       {"bob!* spam flood 2678400"}, {"8116|admin|bob 2678400 spam flood|0"}, {}},
      {"612 with two arguments", 612, "bob 3600", 2678400, ModerationOutcome::Applied, {"bob!* 3600 2678400"},
       {"8116|admin|bob 2678400 3600|0"}, {}},
      {"612 with 30 seconds", 612, "bob spam 30", 2678400, ModerationOutcome::Refused, {}, {}, {}},
      {"8116 with 30 seconds", 8116, "bob 30", 2678400, ModerationOutcome::Refused, {}, {}, {}},
      {"8116 with a negative timeout", 8116, "bob -5 why", 2678400, ModerationOutcome::Refused, {}, {}, {}},
      {"8116 with a reason of several words", 8116, "bob 60 too many words", 2678400, ModerationOutcome::Applied,
       {"bob!* too many words 60"}, {"8116|admin|bob 60 too many words|0"}, {}},
      {"a target with a blank", 8116, "\"bad guy\" 60 why", 2678400, ModerationOutcome::Applied,
       {"bad guy!* why 60"}, {"8116|admin|\"bad guy\" 60 why|0"}, {}},
      {"a permanent ban without a reason", 612, "carl", 0, ModerationOutcome::Applied, {"carl!* n/a 0"},
       {"8116|admin|carl 0|0"}, {}},
      {"an address", 612, "10.0.* open proxy", 0, ModerationOutcome::Applied, {"*!10.0.* open proxy 0"},
       {"8116|admin|10.0.* 0 open proxy|0"}, {}},
      {"every user from everywhere", 612, "*", 0, ModerationOutcome::Refused, {}, {}, {"Invalid command [*]"}},
      {"every user from everywhere, spelt out", 612, "*!* all", 0, ModerationOutcome::Refused, {}, {},
       {"Invalid command [*!*]"}},
      {"an IPv6 wildcard", 612, "2001:db8:* nope", 0, ModerationOutcome::Refused, {}, {},
       {"Invalid command [2001:db8:*]"}},
      {"no argument", 612, "", 0, ModerationOutcome::Refused, {}, {}, {"wrong number of arguments"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    links->relayed.clear();
    const auto result = ban(c.type, c.arguments, c.default_timeout);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(texts(result.replies), c.replies);
    EXPECT_EQ(stored_bans(), c.stored);
    EXPECT_EQ(links->relayed, c.relayed);
  }
}

TEST_F(BanCommands, ASecondBanOfTheSameTargetIsAlreadyBanned) {
  const auto watch = user("watch", 1, 2);
  (void)watch;
  ASSERT_EQ(ban(612, "Bob spam 3600").outcome, ModerationOutcome::Applied);
  EXPECT_EQ(taken(1), std::vector<std::string>{"<admin> banned bob for 1h 0m 0s: spam"});
  const auto again = ban(612, "bob other");
  EXPECT_EQ(again.outcome, ModerationOutcome::AlreadyPresent);
  EXPECT_EQ(texts(again.replies), std::vector<std::string>{"already banned"});
  EXPECT_EQ(stored_bans().size(), 1u);
}

TEST_F(BanCommands, AnUnbanIsRelayedEvenWhenNothingMatchedAndAnnouncedPerRemovedBan) {
  user("watch", 1, 2);
  const auto nothing = ban(614, "nobody sorry");
  EXPECT_EQ(nothing.outcome, ModerationOutcome::Applied);
  EXPECT_TRUE(taken(1).empty());
  EXPECT_EQ(links->relayed, std::vector<std::string>{"614|admin|nobody sorry|0"});

  ASSERT_EQ(ban(612, "bob spam 3600").outcome, ModerationOutcome::Applied);
  (void)taken(1);
  EXPECT_EQ(ban(614, "BOB served").outcome, ModerationOutcome::Applied);
  EXPECT_EQ(taken(1), std::vector<std::string>{"admin removed ban on bob (spam): served"});
  EXPECT_TRUE(stored_bans().empty());
}

TEST_F(BanCommands, AStructuredBanKeepsItsReasonAsTypedAndAnUnbanRelaysItsReason) {
  // A reason that a command line would cut or unquote is stored as it was given.
  const auto placed = run(place_ban(moderation(), BanRequest{.actor_name = "admin",
                                                             .target = "bob!*",
                                                             .timeout = 0,
                                                             .reason = "\"quoted\" words",
                                                             .utf8 = true}));
  EXPECT_EQ(placed.outcome, ModerationOutcome::Applied);
  EXPECT_EQ(stored_bans(), std::vector<std::string>{"bob!* \"quoted\" words 0"});
  const auto again = run(place_ban(moderation(), BanRequest{.actor_name = "admin", .target = "bob!*", .utf8 = true}));
  EXPECT_EQ(again.outcome, ModerationOutcome::AlreadyPresent);
  for (const std::int64_t timeout : {std::int64_t{30}, std::int64_t{-1}}) {
    EXPECT_EQ(run(place_ban(moderation(), BanRequest{.actor_name = "admin", .target = "carl!*", .timeout = timeout}))
                  .outcome,
              ModerationOutcome::Refused);
  }
  links->relayed.clear();
  const auto lifted = run(lift_ban(moderation(), UnbanRequest{.actor_name = "admin", .target = "bob!*", .reason = "served"}));
  EXPECT_EQ(lifted.outcome, ModerationOutcome::Applied);
  EXPECT_TRUE(stored_bans().empty());
  EXPECT_EQ(links->relayed, std::vector<std::string>{"614|admin|bob!* served|0"});
}

TEST_F(BanCommands, AChangedBanKeepsWhatItsArgumentsDoNotChange) {
  user("watch", 1, 2);
  ASSERT_EQ(ban(612, "bob spam 3600").outcome, ModerationOutcome::Applied);
  (void)taken(1);
  links->relayed.clear();
  // Not a number and no reason: nothing changes, nothing is told.
  EXPECT_EQ(ban(8117, "bob soon").outcome, ModerationOutcome::AlreadyPresent);
  EXPECT_TRUE(links->relayed.empty());
  // A new reason only.
  EXPECT_EQ(ban(8117, "bob soon \"being rude\"").outcome, ModerationOutcome::Applied);
  EXPECT_EQ(taken(1), std::vector<std::string>{"admin changed ban reason for bob to being rude"});
  // 0 makes it permanent.
  EXPECT_EQ(ban(8117, "bob 0").outcome, ModerationOutcome::Applied);
  EXPECT_EQ(taken(1), std::vector<std::string>{"admin changed ban expiration time for bob to never"});
  EXPECT_EQ(stored_bans(), std::vector<std::string>{"bob!* being rude 0"});
  EXPECT_EQ(links->relayed.back(), "8117|admin|bob 0 \"being rude\"|0");
  EXPECT_EQ(texts(ban(8117, "bob").replies), std::vector<std::string>{"wrong number of arguments"});
  EXPECT_EQ(ban(8117, "nobody 0").outcome, ModerationOutcome::Refused);
}

// A ban or unban is handed to the links after its turn: the hand-over waits on the link state,
// and a link's frame loop applying a change it heard waits for the turn.
TEST_F(BanCommands, AChangeIsHandedToTheLinksAfterItsTurn) {
  auto orders = std::make_shared<operator_standing::UserStateOrders>();
  ModerationContext context = moderation();
  context.standing.orders = orders;
  int relays = 0;
  links->while_relaying = [&] {
    ++relays;
    EXPECT_TRUE(orders->try_turn(operator_standing::OrderedState::Ban, "bob!*")) << links->relayed.back();
  };
  for (std::string arguments : {"612 bob spam", "614 bob"}) {
    const auto type = static_cast<std::uint16_t>(std::stoi(arguments.substr(0, 3)));
    const auto result = run(execute_ban_command(
        context, BanCommand{.actor_name = "admin", .message_type = type, .arguments = arguments.substr(4), .utf8 = true}));
    EXPECT_EQ(result.outcome, ModerationOutcome::Applied) << arguments;
  }
  EXPECT_EQ(relays, 2);
}

TEST_F(BanCommands, ALinkThatCannotCarryTheBanLeavesItStoredAndSaysSo) {
  links->fail_with = privileged_link_broadcast::LinkBroadcastError::EncodingUnavailable;
  EXPECT_EQ(ban(612, "bob spam 3600").outcome, ModerationOutcome::Applied);
  EXPECT_EQ(stored_bans(), std::vector<std::string>{"bob!* spam 3600"});
  EXPECT_EQ(lines,
            std::vector<std::string>{"OPENNAP_PRIVILEGED_LINK_BROADCAST_DEGRADED error=EncodingUnavailable message_type=8116"});
}

class BanMessages : public BanCommands {
 protected:
  OperatorCommandResult send(const SessionHandle& from, std::string name, std::uint8_t level, std::uint16_t type,
                             std::string payload, std::optional<protocol::NoticeTarget> route = std::nullopt) {
    return run(dispatch_ban_message(
        moderation(), BanMessage{.actor = actor(from, std::move(name), level, route), .message_type = type,
                                 .payload = std::move(payload)}));
  }
};

TEST_F(BanMessages, BelowModeratorTheMessagesAreRefusedUnlessErrorIsHidden) {
  const auto plain = user("plain", 1, 1);
  const auto quiet = user("quiet", 2, 1, std::nullopt, session_registry::category::kError);
  EXPECT_EQ(texts(send(plain, "plain", 1, 612, "bob spam 3600").replies),
            std::vector<std::string>{"permission denied"});
  EXPECT_TRUE(send(quiet, "quiet", 1, 612, "bob spam 3600").replies.empty());
  // The argument count of a change comes before the level.
  EXPECT_EQ(texts(send(plain, "plain", 1, 8117, "bob").replies), std::vector<std::string>{"wrong number of arguments"});
  EXPECT_TRUE(stored_bans().empty());
}

TEST_F(BanMessages, TheBanListShowsActiveBansAndBansAPayloadOfThreeBytesFirst) {
  const auto admin = user("admin", 1, 3);
  const auto empty = send(admin, "admin", 3, 615, "");
  EXPECT_EQ(types(empty.replies), std::vector<std::uint16_t>{615});
  const auto listed = send(admin, "admin", 3, 615, "abc");
  ASSERT_EQ(types(listed.replies), (std::vector<std::uint16_t>{616, 615}));
  const std::string entry = texts(listed.replies)[0];
  EXPECT_TRUE(entry.starts_with("abc * \"n/a\" ")) << entry;
  EXPECT_TRUE(entry.ends_with(" 2678400")) << entry;
  // Along a route: one notice per ban and the total.
  const auto noticed = send(admin, "admin", 3, 615, "ab", protocol::NoticeTarget(protocol::NoticeSender::OperServ));
  ASSERT_EQ(noticed.replies.size(), 2u);
  EXPECT_EQ(texts(noticed.replies)[1], "OperServ Total: 1 items.");
}

}  // namespace ban_commands_test
}  // namespace korvane::moderation
