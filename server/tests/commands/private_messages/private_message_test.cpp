// The private message: which texts go out, delivery to every terminal of a local user and
// through a link, the user who is nowhere (MsgServ on and off), muzzle, cloak, ignore and MSG
// off, the queue requests, and the replies byte for byte.

#include <gtest/gtest.h>

#include "message_test_support.hpp"

namespace korvane::private_messages::testing {
namespace private_message_tests {

constexpr std::uint64_t kMsgOff = 0x20000;
constexpr std::uint64_t kErrorOff = 0x2;
const std::string kNotOnline = "404 user carol is not online";

class PrivateMessageTest : public MessageFixture {};

TEST_F(PrivateMessageTest, EverySessionOfTheRecipientGetsItAndTheSendersOtherTerminalsACopy) {
  const auto alice = online("alice", 1, {.display = "Alice"});
  (void)online("alice", 2, {.display = "Alice"});
  (void)online("bob", 3, {.display = "Bob"});
  (void)online("bob", 4, {.utf8 = true, .display = "Bob"});

  EXPECT_EQ(send(alice, "BOB", "hi \x82\xa0"), Lines{});
  EXPECT_EQ(taken(3), Lines{"205 Alice hi \x82\xa0"});
  EXPECT_EQ(taken(4), Lines{"205 Alice hi \xe3\x81\x82"});  // the same text for a UTF-8 session
  EXPECT_EQ(taken(2), Lines{"205 Bob hi \x82\xa0"});         // the recipient's display name
  EXPECT_EQ(taken(1), Lines{});
}

TEST_F(PrivateMessageTest, TextsThatAreNotSentAreDroppedWithoutAReply) {
  const auto alice = online("alice", 1);
  (void)online("bob", 2);
  byte_limit->store(10);
  const struct {
    std::string text;
    bool rtf;
    bool delivered;
  } cases[] = {
      {"0123456789", false, true},     // exactly the limit
      {"0123456789a", false, false},   // one byte more
      {"", false, false},
      {" \t\r\n ", false, false},      // spaces and control bytes only
      {"\x81\x40", false, true},       // a CP932 double-byte space is not blank
      {"a {\\rtf1}", false, false},    // the RTF signature after other words
      {"a {\\rtf1}", true, true},
      {"\x82", false, false},          // not CP932
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    rtf_enabled->store(c.rtf);
    EXPECT_EQ(send(alice, "bob", c.text), Lines{});
    EXPECT_EQ(taken(2).size(), c.delivered ? 1U : 0U);
  }
  EXPECT_EQ(send(alice, "b\x82", "hello"), Lines{});  // a target that does not decode
  EXPECT_TRUE(stored.empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(PrivateMessageTest, AUserWhoIsNowhereGetsItStoredOnlyWithMsgServOn) {
  const auto alice = online("alice", 1, {.display = "Alice"});
  (void)online("alice", 2, {.display = "Alice"});
  const std::string stored_reply = "205 MsgServ Message stored.";
  const struct {
    std::string text;
    bool msgserv;
    Lines reply;
    bool kept;
  } cases[] = {
      {"see you", true, {kNotOnline, stored_reply}, true},
      {"see you", false, {kNotOnline}, false},
      {"// WantQueue", true, {kNotOnline}, false},
      {"//WantQueue", true, {kNotOnline, stored_reply}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    msgserv_enabled->store(c.msgserv);
    stored.clear();
    EXPECT_EQ(send(alice, "carol", c.text), c.reply);
    EXPECT_EQ(stored.size(), c.kept ? 1U : 0U);
  }
  // The store is given the decoded texts and, for the links, the typed name and the text.
  msgserv_enabled->store(true);
  stored.clear();
  EXPECT_EQ(send(alice, "Carol", "x \x82\xa0"), (Lines{"404 user Carol is not online", stored_reply}));
  EXPECT_EQ(stored, Lines{"Alice -> Carol: x \xe3\x81\x82 [Carol x \x82\xa0]"});
  // The other terminal showed each message that was not a queue request.
  EXPECT_EQ(taken(2), (Lines{"205 carol see you", "205 carol see you", "205 Carol x \x82\xa0"}));
}

TEST_F(PrivateMessageTest, ALinkedUserIsReachedThroughItsLinkInItsServersEncoding) {
  const auto alice = online("alice", 1, {.display = "Alice"});
  remote_user("Dave", 1, 1);
  // No link runs: the sender hears what a user who is nowhere gives.
  EXPECT_EQ(send(alice, "dave", "hi \x82\xa0"), Lines{"404 user dave is not online"});
  link_routes();
  EXPECT_EQ(send(alice, "dave", "hi \x82\xa0"), Lines{});
  EXPECT_EQ(route->routed, Lines{"Dave 205 Alice hi \xe3\x81\x82"});
  // The link refuses it: the same answer.
  route->accept = false;
  EXPECT_EQ(send(alice, "dave", "again"), Lines{"404 user dave is not online"});
}

// A name that is nobody here reaches no linked user whose name only begins with it, not even the
// one shown under it qualified in round brackets (how the links show a guild user): it is refused
// and stored. The qualified name itself reaches its user.
TEST_F(PrivateMessageTest, ABareNameReachesNoLinkedUserQualifiedWithIt) {
  const auto alice = online("alice", 1, {.display = "Alice"});
  for (const char* name : {"Gu1(Al)", "kim(Al)", "kim(Bt)", "lee(a)(b)", "ann()"}) remote_user(name, 1, 1);
  link_routes();
  const std::string stored_reply = "205 MsgServ Message stored.";
  const struct {
    std::string target;
    Lines reply;
    Lines routed;
  } cases[] = {
      {"gu1", {"404 user gu1 is not online", stored_reply}, {}},
      {"kim", {"404 user kim is not online", stored_reply}, {}},
      {"lee", {"404 user lee is not online", stored_reply}, {}},
      {"ann", {"404 user ann is not online", stored_reply}, {}},
      {"gu1(al)", {}, {"Gu1(Al) 205 Alice hi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    route->routed.clear();
    stored.clear();
    EXPECT_EQ(send(alice, c.target, "hi"), c.reply);
    EXPECT_EQ(route->routed, c.routed);
    EXPECT_EQ(stored.size(), c.routed.empty() ? 1U : 0U);
  }
}

TEST_F(PrivateMessageTest, MuzzleCloakIgnoreAndMsgOffDecideAsTheirLevelsSay) {
  const auto user = online("alice", 1);
  const auto muzzled = online("mute", 2, {.muzzled = true});
  const auto moderator = online("mod", 3, {.level = 2});
  const auto admin = online("boss", 4, {.level = 3});
  const auto carol = online("carol", 5);
  (void)online("quiet", 6, {.hidden = kMsgOff});
  (void)online("hidden", 7, {.level = 2, .cloaked = true});
  ASSERT_TRUE(registry->add_ignored_name(carol, "alice", std::nullopt));
  ASSERT_TRUE(registry->add_ignored_name(carol, "mod", std::nullopt));
  const struct {
    std::string name;
    session_registry::SessionHandle sender;
    std::string target;
    Lines reply;
    std::uint8_t queue;  // the recipient's queue: one frame expected there; 0: none
  } cases[] = {
      {"muzzled to a user", muzzled, "carol", {"404 permission denied"}, 0},
      {"muzzled to MSG off", muzzled, "quiet", {}, 0},
      {"muzzled to an operator", muzzled, "boss", {}, 4},
      {"user to a cloaked operator", user, "hidden", {"404 user hidden is not online"}, 0},
      {"admin to a cloaked operator", admin, "hidden", {}, 7},
      {"ignored user", user, "carol", {kNotOnline}, 0},
      {"ignored moderator", moderator, "carol", {}, 5},
      {"to MSG off", user, "quiet", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.sender, c.target, "psst"), c.reply);
    for (std::uint8_t n = 1; n <= 7; ++n) EXPECT_EQ(taken(n).size(), n == c.queue ? 1U : 0U) << "queue " << int(n);
  }
}

TEST_F(PrivateMessageTest, NoticesFollowTheRouteAndTheErrorMode) {
  const auto alice = online("alice", 1);
  const auto silent = online("silent", 2, {.hidden = kErrorOff});
  EXPECT_EQ(send(alice, "carol", "x", false, protocol::NoticeTarget{protocol::NoticeSender::NickServ}),
            (Lines{"205 NickServ user carol is not online", "205 MsgServ Message stored."}));
  EXPECT_EQ(send(silent, "carol", "// WantQueue"), Lines{});
  EXPECT_EQ(send(silent, "carol", "// WantQueue", false, protocol::ChannelNoticeTarget{"#room"}),
            Lines{"403 #room Server user carol is not online"});
  // A long name is cut so that the whole notice fits one frame.
  const std::string long_name(600, 'n');
  const auto reply = send(alice, long_name, "// WantQueue");
  ASSERT_EQ(reply.size(), 1U);
  EXPECT_EQ(reply[0].size(), 4 + 512U);
  EXPECT_TRUE(reply[0].ends_with("n is not online"));
}

TEST_F(PrivateMessageTest, ALeechsQueueRequestIsRefusedBeforeAnyLookup) {
  const auto leech = online("leech", 1, {.level = 0});
  EXPECT_EQ(send(leech, "carol", "// WantQueue"),
            (Lines{"609 carol // WantQueue",
                   "404 You are a Leech. This server does not allow Leech users to queue transfers"}));
  // Without the space the request goes on as any message would.
  EXPECT_EQ(send(leech, "carol", "//WantQueue"), (Lines{kNotOnline, "205 MsgServ Message stored."}));
}

TEST_F(PrivateMessageTest, QueueRequestsToAnOnlineUserPassTheGateAndTheLimit) {
  queue_checks = std::make_shared<QueueChecks>();
  const auto alice = online("alice", 1, {.display = "Alice"});
  const auto bob = online("bob", 2);
  (void)online("moder", 3, {.level = 2});
  ASSERT_TRUE(registry->add_hotlist_entry(bob, "alice", "Alice", 0));

  queue_checks->gate = MembershipGate::Fail;
  EXPECT_EQ(send(alice, "bob", "//WantQueue"), Lines{"404 Join a channel before searching or downloading."});
  queue_checks->gate = MembershipGate::Unknown;
  EXPECT_EQ(send(alice, "bob", "//WantQueue"), Lines{"unavailable"});
  queue_checks->gate = MembershipGate::Pass;

  // Verdict 0 delivers, 1 drops quietly, 2 and 3 answer with the flood action's frames.
  const struct {
    std::uint8_t verdict;
    Lines reply;
    std::size_t delivered;
  } verdicts[] = {{0, {}, 1}, {1, {}, 0}, {2, {"404 flood action"}, 0}, {3, {"404 flood action"}, 0}};
  for (const auto& v : verdicts) {
    SCOPED_TRACE(int(v.verdict));
    queue_checks->answer = QueueLimitAnswer{v.verdict, 30};
    EXPECT_EQ(send(alice, "bob", "// WantQueue"), v.reply);
    EXPECT_EQ(taken(2).size(), v.delivered);
  }
  EXPECT_EQ(queue_checks->acted, (Lines{"Alice 2", "Alice 3"}));
  // Bob's hot list holds Alice: not counted; the moderator's does not; a friend is exempt.
  queue_checks->asked.clear();
  queue_checks->answer = {};
  queue_checks->friend_name = "Alice";
  EXPECT_EQ(send(alice, "bob", "//WantQueue"), Lines{});
  EXPECT_EQ(send(alice, "moder", "//WantQueue"), Lines{});
  EXPECT_EQ(queue_checks->asked, (Lines{"Alice exempt", "Alice exempt counted"}));
  // An ordinary text is no queue request.
  EXPECT_EQ(send(alice, "bob", "WantQueue"), Lines{});
  EXPECT_EQ(queue_checks->asked.size(), 2U);
}

// A Leech's spaced queue request is answered before any lookup and whatever its error mode; the
// unspaced form is no Leech refusal and meets the membership gate and the limiter like any other.
TEST_F(PrivateMessageTest, TheLeechRefusalTakesOnlyTheSpacedFormAndIgnoresTheErrorMode) {
  queue_checks = std::make_shared<QueueChecks>();
  const auto leech = online("leech", 1, {.level = 0});
  const auto quiet_leech = online("qleech", 2, {.level = 0, .hidden = kErrorOff});
  (void)online("bob", 3);
  const Lines refused{"609 bob // WantQueue",
                      "404 You are a Leech. This server does not allow Leech users to queue transfers"};
  const struct {
    const char* name;
    session_registry::SessionHandle sender;
    std::string text;
    MembershipGate gate;
    Lines reply;
    std::size_t limiter_asked;
    std::size_t delivered;
  } cases[] = {
      {"spaced", leech, "// WantQueue", MembershipGate::Fail, refused, 0, 0},
      {"spaced, errors hidden", quiet_leech, "// WantQueue", MembershipGate::Fail, refused, 0, 0},
      {"unspaced, gate refuses", leech, "//WantQueue", MembershipGate::Fail,
       {"404 Join a channel before searching or downloading."}, 0, 0},
      {"unspaced, gate refuses a quiet Leech too", quiet_leech, "//WantQueue", MembershipGate::Fail,
       {"404 Join a channel before searching or downloading."}, 0, 0},
      {"unspaced, gate passes", leech, "//WantQueue", MembershipGate::Pass, {}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue_checks->gate = c.gate;
    queue_checks->asked.clear();
    EXPECT_EQ(send(c.sender, "bob", c.text), c.reply);
    EXPECT_EQ(queue_checks->asked.size(), c.limiter_asked);
    EXPECT_EQ(taken(3).size(), c.delivered);
  }
}

// The muzzle stops at the Moderator level: a muzzled User reaches a Moderator, not another User.
TEST_F(PrivateMessageTest, AMuzzledUserReachesAModeratorButNotAUser) {
  const auto muzzled = online("mute", 1, {.muzzled = true});
  const auto quiet_muzzled = online("qmute", 2, {.hidden = kErrorOff, .muzzled = true});
  (void)online("mod", 3, {.level = 2});
  (void)online("bob", 4);
  EXPECT_EQ(send(muzzled, "mod", "help"), Lines{});
  EXPECT_EQ(taken(3), Lines{"205 mute help"});
  EXPECT_EQ(send(muzzled, "bob", "hi"), Lines{"404 permission denied"});
  EXPECT_EQ(send(quiet_muzzled, "bob", "hi"), Lines{});
  EXPECT_EQ(send(quiet_muzzled, "bob", "hi", false, protocol::NoticeTarget{protocol::NoticeSender::NickServ}),
            Lines{"205 NickServ permission denied"});
  EXPECT_EQ(taken(4), Lines{});
}

// A name only a guild peer holds is the guild's to answer, on either path: a muzzled sender is
// refused before anything goes, a relay that refuses leaves the sender told the user is not
// online, and nothing is ever stored for the name.
TEST_F(PrivateMessageTest, AGuildUsersMessageIsRelayedOrRefusedAndNeverStored) {
  const auto alice = online("alice", 1, {.display = "Alice"});
  (void)online("alice", 2, {.display = "Alice"});
  const auto mute = online("mute", 3, {.muzzled = true});
  (void)online("mute", 4, {.muzzled = true});
  guild_users = {"Guildy"};
  const struct {
    std::string name;
    session_registry::SessionHandle sender;
    std::uint8_t other_terminal;
    bool relay_takes;
    Lines reply;
    bool asked;   // the relay was asked to take it
    bool copied;  // the sender's other terminal shows it
  } cases[] = {
      {"relayed", alice, 2, true, {}, true, true},
      {"the relay refuses", alice, 2, false, {"404 user Guildy is not online"}, true, true},
      {"a muzzled sender", mute, 4, true, {"404 permission denied"}, false, false},
      {"a muzzled sender, the relay would refuse", mute, 4, false, {"404 permission denied"}, false, false},
  };
  for (const bool in_memory : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (in_memory ? " (in memory)" : ""));
      guild_takes = c.relay_takes;
      guild_asked.clear();
      Lines reply;
      if (in_memory) {
        const PrivateMessageFields fields{"Guildy", "hi", "Guildy hi", c.sender, false, std::nullopt};
        auto answer = answer_private_message_in_memory(context(), fields);
        ASSERT_TRUE(answer && answer->has_value());
        reply = frame_lines(**answer);
      } else {
        reply = send(c.sender, "Guildy", "hi");
      }
      EXPECT_EQ(reply, c.reply);
      EXPECT_EQ(guild_asked.size(), c.asked ? 1U : 0U);
      EXPECT_EQ(taken(c.other_terminal), c.copied ? Lines{"205 Guildy hi"} : Lines{});
    }
  }
  EXPECT_TRUE(stored.empty());
}

TEST_F(PrivateMessageTest, APoisonedRegistryAnswersNothing) {
  const auto alice = online("alice", 1);
  registry->poison_state_for_test();
  EXPECT_EQ(send(alice, "bob", "hi"), Lines{"unavailable"});
}

TEST_F(PrivateMessageTest, ASenderThatIsGoneIsAnsweredWithNothing) {
  const auto alice = online("alice", 1);
  online("bob", 2);
  ASSERT_TRUE(registry->unregister_session(alice, false));
  EXPECT_EQ(send(alice, "bob", "hi"), Lines{"unavailable"});
  EXPECT_EQ(taken(2), Lines{});
}

// Memory answers a message to a user who is here or a guild peer's exactly as the command does,
// and leaves every message that needs a wait (MsgServ, a link, a queue request) to the command
// with nothing done.
TEST_F(PrivateMessageTest, MemoryAnswersAMessageToAUserHereAndLeavesTheRestUntouched) {
  const auto alice = online("alice", 1, {.display = "Alice"});
  (void)online("alice", 2, {.display = "Alice"});
  (void)online("bob", 3, {.display = "Bob"});
  const auto carol = online("carol", 4);
  ASSERT_TRUE(registry->add_ignored_name(carol, "alice", std::nullopt));
  const auto leech = online("leech", 5, {.level = 0});
  (void)online("quiet", 6, {.hidden = kMsgOff});
  link_routes();
  remote_user("far");
  queue_checks = std::make_shared<QueueChecks>();
  const struct {
    std::string name;
    session_registry::SessionHandle sender;
    std::string target;
    std::string text;
    std::optional<Lines> reply;  // none: left to the command
    Lines to_recipient;          // what the recipient's queue holds afterwards
    std::uint8_t recipient;
    bool copied;                 // the sender's other terminal got its copy
  } cases[] = {
      {"delivered", alice, "BOB", "hi", Lines{}, {"205 Alice hi"}, 3, true},
      {"ignored", alice, "carol", "hi", Lines{kNotOnline}, {}, 4, true},
      {"MSG off", alice, "quiet", "hi", Lines{}, {}, 6, true},
      {"blank", alice, "bob", " ", Lines{}, {}, 3, false},
      {"Leech queue request", leech, "bob", "// WantQueue",
       Lines{"609 bob // WantQueue", "404 You are a Leech. This server does not allow Leech users to queue transfers"},
       {}, 3, false},
      {"a guild peer's user", alice, "Guildy", "hi", Lines{}, {}, 3, true},
      {"nowhere", alice, "nobody", "hi", std::nullopt, {}, 3, false},
      {"linked", alice, "far", "hi", std::nullopt, {}, 3, false},
      {"queue request", alice, "bob", "//WantQueue", std::nullopt, {}, 3, false},
  };
  // The guild takes its own users' messages and is asked for nobody else.
  guild_users = {"Guildy"};
  auto ctx = context();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PrivateMessageFields fields{c.target, c.text, c.target + " " + c.text, c.sender, false, std::nullopt};
    auto answer = answer_private_message_in_memory(ctx, fields);
    ASSERT_EQ(answer.has_value(), c.reply.has_value());
    if (answer) {
      ASSERT_TRUE(answer->has_value());
      EXPECT_EQ(frame_lines(**answer), *c.reply);
    }
    EXPECT_EQ(taken(c.recipient), c.to_recipient);
    EXPECT_EQ(taken(2).size(), c.copied ? 1U : 0U);
  }
  EXPECT_TRUE(stored.empty());
  EXPECT_TRUE(route->routed.empty());
  EXPECT_TRUE(queue_checks->asked.empty());
  EXPECT_EQ(guild_asked, (Lines{"Alice -> Guildy: hi"}));
  registry->poison_state_for_test();
  const PrivateMessageFields unreadable{"bob", "hi", "bob hi", alice, false, std::nullopt};
  auto answer = answer_private_message_in_memory(ctx, unreadable);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
}

}  // namespace private_message_tests
}  // namespace korvane::private_messages::testing
