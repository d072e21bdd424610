#include "storage/points/point_replies.hpp"

#include <gtest/gtest.h>

#include <map>

#include "../../state/session_registry/registry_test_support.hpp"
#include "point_store_fixture.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::points::point_replies_tests {
namespace {

using protocol::NoticeTarget;

// "<type>:<payload>" of one frame.
std::string typed_payload(const protocol::Bytes& frame) {
  const auto type = static_cast<unsigned>(static_cast<unsigned char>(frame.view()[2])) |
                    (static_cast<unsigned>(static_cast<unsigned char>(frame.view()[3])) << 8);
  return std::to_string(type) + ":" + std::string(frame.view().substr(4));
}

class PointRepliesTest : public testing::PointRuleTest {
 protected:
  // A committed UTF-8 session of `name` whose queue the test reads.
  void online(const std::string& name, std::uint8_t n) {
    using namespace session_registry::testing;
    auto handle = registry->reserve_session(name, session_id(n)).value();
    auto channel = session_registry::create_client_egress(64000);
    auto identity = identity_of(name);
    identity.utf8_text = true;
    ASSERT_TRUE(registry
                    ->commit_session(handle, session_registry::CommitRequest{.egress = channel.egress,
                                                                             .identity = identity,
                                                                             .login_password = std::nullopt,
                                                                             .peer_address = ipv4(192, 0, 2, n)})
                    .has_value());
    receivers.emplace(name, std::move(channel.receiver));
  }

  std::vector<std::string> taken(const std::string& name) {
    std::vector<std::string> payloads;
    while (auto message = receivers.at(name).try_take()) {
      for (const auto& frame : message->frames) payloads.push_back(typed_payload(frame));
    }
    return payloads;
  }

  PointCommandContext command_context() {
    PointCommandContext context{rule_context(), {}};
    context.lookup.registry = registry;
    context.lookup.max_payload = 2048;
    return context;
  }
  PointCommandSender alice() { return PointCommandSender{"alice", 1, PointReplyRecipient{true, 2048}}; }

  // The payloads of the reply frames, each as "<type>:<payload>".
  std::vector<std::string> payloads(const std::vector<protocol::Bytes>& frames) {
    std::vector<std::string> out;
    for (const auto& frame : frames) out.push_back(typed_payload(frame));
    return out;
  }

  std::vector<std::string> point_command(std::string text, std::optional<NoticeTarget> target = std::nullopt) {
    return payloads(rt::block_on(runtime, run_point_command(command_context(), alice(), std::move(target), std::move(text))));
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  std::map<std::string, session_registry::EgressReceiver> receivers;
};

TEST_F(PointRepliesTest, ALoginRaisesToTheFloorAndAnnouncesTheBalanceOnlyWhileEnabled) {
  const auto ann = add_user("ann", 3);
  const auto frame = apply_login_point_floor_frame(rule_context(), ann, {true, 2048});
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->view().substr(2, 2), std::string_view("\x94\x01", 2));  // 404
  EXPECT_EQ(frame->view().substr(4), "Current points:  10 point");
  EXPECT_EQ(login_balance_frame(rule_context(), 10, {true, 8}), std::nullopt);  // does not fit
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_POINTS_DEGRADED error_id=login-balance-encoding"});

  const auto bo = add_user("bo", 1);
  change_settings([](auto& s) { s.enabled = false; });
  EXPECT_EQ(apply_login_point_floor_frame(rule_context(), bo, {true, 2048}), std::nullopt);
  EXPECT_EQ(balance_of(bo), 10);
}

TEST_F(PointRepliesTest, TheWhoisSuffixShowsABalanceOnlyWhileEnabled) {
  add_user("ann", 5);
  add_user("unregistered", 5, false);
  constexpr auto en = protocol_text::ProtocolLocale::En;
  EXPECT_EQ(whois_point_suffix_by_name(rule_context(), "ANN", en), "   Point: 5");
  EXPECT_EQ(whois_point_suffix_by_name(rule_context(), "unregistered", en), "");
  EXPECT_EQ(render_whois_point_suffix(rule_context(), std::nullopt, en), "");
  change_settings([](auto& s) { s.enabled = false; });
  EXPECT_EQ(render_whois_point_suffix(rule_context(), 5, en), "");
}

TEST_F(PointRepliesTest, APointCommandAnswersTheTyperAndTellsTheReceiver) {
  const auto alice_id = add_user("alice", 20);
  const auto bob_id = add_user("bob", 0);
  online("bob", 2);
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"usage and balance", "", {"404:>point <user> <point> [reason]\t\t- give points to user",
                                 "404:<current point>  alice: 20"}},
      {"negative amount", "bob -5", {"404:Invalid value"}},
      {"too much", "bob 99", {"404:Not enough points"}},
      {"not a number", "bob many", {}},
      {"nobody online of that name", "carol 1", {}},
      {"done", "bob 0x10 \"for the files\"", {"404:Points transferred    alice: 4  bob: 16"}},
  };
  for (const auto& c : cases) EXPECT_EQ(point_command(c.text), c.replies) << c.what;
  EXPECT_EQ(balance_of(alice_id), 4);
  EXPECT_EQ(balance_of(bob_id), 16);
  EXPECT_EQ(taken("bob"), (std::vector<std::string>{"205:alice [Point transfer]",
                                                    "205:alice alice transferred 16 points to you",
                                                    "205:alice Reason: for the files"}));
  // Typed in a channel, the replies are that channel's lines from "Server".
  EXPECT_EQ(point_command("bob 1", NoticeTarget{protocol::ChannelNoticeTarget{"#chat"}}),
            std::vector<std::string>{"403:#chat Server Points transferred    alice: 3  bob: 17"});

  change_settings([](auto& s) { s.enabled = false; });
  EXPECT_EQ(point_command("bob 1"), std::vector<std::string>{"404:This feature is currently disabled"});
  EXPECT_EQ(point_command("").size(), 2u);  // usage and balance whatever `enabled` says
  EXPECT_TRUE(lines.empty());
}

TEST_F(PointRepliesTest, TheChanServVerbSkipsTheChannelAndAnswersAsChanServ) {
  add_user("alice", 20);
  add_user("bob", 0);
  online("bob", 2);
  const auto chanserv = [this](std::string text) {
    return payloads(rt::block_on(runtime, run_chanserv_point_verb(command_context(), alice(), std::move(text))));
  };
  EXPECT_EQ(chanserv("#chat"), std::vector<std::string>{"205:ChanServ Invalid arguments"});
  EXPECT_EQ(chanserv("#chat bob 2 thanks"), std::vector<std::string>{"205:ChanServ Points transferred    alice: 18  bob: 2"});
  EXPECT_EQ(taken("bob").back(), "205:alice Reason: thanks");
  EXPECT_EQ(chanserv("#chat bob"), std::vector<std::string>{});  // no amount: no reply
}

TEST_F(PointRepliesTest, OnlyAnAcceptedChannelMessageEarnsTheCredit) {
  const auto ann = add_user("ann", 0);
  struct Case {
    bool accepted;
    std::string text;
    std::int64_t balance;
  };
  const Case cases[] = {{false, "hello", 0}, {true, "~quiet", 0}, {true, "hello", 7}, {true, "again", 14}};
  for (const auto& c : cases) {
    rt::block_on(runtime, credit_channel_message_when_accepted(rule_context(), c.accepted, "ann", c.text));
    EXPECT_EQ(balance_of(ann), c.balance) << c.text;
  }
}

}  // namespace
}  // namespace korvane::points::point_replies_tests
