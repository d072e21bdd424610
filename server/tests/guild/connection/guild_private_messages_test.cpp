#include "guild/relay/guild_private_messages.hpp"

#include "guild/connection/guild_message_dispatch.hpp"
#include "guild/relay/guild_message_relays.hpp"
#include "guild/relay/guild_user_relay.hpp"
#include "guild_connected_fixture.hpp"

#include <limits>

namespace korvane::guild {
namespace {

class GuildPrivateMessagesTest : public GuildConnectedFixture {
 protected:
  void SetUp() override {
    GuildConnectedFixture::SetUp();
    auto offline = std::make_shared<offline_messages::OfflineMessageServices>();
    offline->database = database;
    offline->registry = registry;
    offline->max_payload = 8192;
    ASSERT_FALSE(service->user_relay().fill(std::make_shared<const GuildUserRelay>(offline, msgserv)));
  }

  std::vector<GuildMessage> from_peer(const GuildMessage& message, std::vector<std::uint8_t> capabilities = {0, 1}) {
    return from_ab(message, std::move(capabilities));
  }

  static GuildMessage failure(std::string sender, std::string recipient, std::uint8_t reason) {
    return PrivateMessageFailure{"beta", std::move(sender), std::move(recipient), reason};
  }

  std::int64_t stored_rows(std::string_view where = "1") {
    auto reader = database.reader();
    EXPECT_TRUE(reader);
    return db::query_single_row(*reader, "SELECT COUNT(*) FROM msgserv_messages WHERE " + std::string(where), {},
                                db::read_integer_column)
        .value_or(-1);
  }

  // A local user logged in cloaked.
  void log_in_cloaked(const std::string& name, std::uint8_t level) {
    auto identity = session_registry::testing::identity_of(name, level);
    identity.cloaked = true;
    log_in_as(name, identity);
  }

  std::shared_ptr<open_nap_settings::SharedFlag> msgserv = open_nap_settings::new_shared_flag(true);
};

TEST_F(GuildPrivateMessagesTest, AMessageOfThisServerGoesToThePeerThatHostsItsTarget) {
  auto ab = connect("ab.example");
  auto cd = connect("cd.example", {0});
  announce(online("bob"));
  struct Case {
    std::string what;
    std::string sender, target;
    bool relayed;
    std::vector<GuildMessage> ab_gets;
  };
  const Case cases[] = {
      {"by display name", "ann", "BOB", true, {PrivateMessage{"beta", "bob", "ann", "hi"}}},
      {"a qualified nick never announced", "ann", "zed(ab)", true, {PrivateMessage{"beta", "zed", "ann", "hi"}}},
      {"a guild user's alias as sender", "bob(AB)", "bob", false, {}},
      {"a peer without im", "ann", "zed(cd.example)", false, {}},
      {"nobody", "ann", "nobody", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay_private_message_to_guild(*service, c.sender, c.target, "hi", false), c.relayed) << c.what;
    EXPECT_EQ(drain(ab.receiver), c.ab_gets) << c.what;
  }
  EXPECT_TRUE(drain(cd.receiver).empty());
}

// A writer told "Message stored." finds it stored: an offline message for a guild user goes to
// the peer that keeps the user's mailbox as one to keep when the peer announced msgserv, and as
// the private message, which any peer stores for a user who is not online, when it did not.
TEST_F(GuildPrivateMessagesTest, AnOfflineMessageGoesToTheKeepingPeerInAFormItKeeps) {
  auto ab = connect("ab.example", {0, 1, 2, 3, 4, 5});
  auto cd = connect("cd.example", {0, 1, 2, 3, 4});
  ASSERT_TRUE(service->presence().attach_peer("cd.example", "cd.example", std::string("CD"), 1));
  announce(online("bob"));
  struct Case {
    std::string what;
    std::string sender, recipient;
    bool relayed;
    std::vector<GuildMessage> ab_gets, cd_gets;
  };
  const Case cases[] = {
      {"an announced user", "ann", "BOB", true, {RelayedMessage{"beta", 10502, "ann", 0, 0, "bob see you"}}, {}},
      {"a qualified nick never announced", "ann", "zed(ab)", true,
       {RelayedMessage{"beta", 10502, "ann", 0, 0, "zed see you"}}, {}},
      {"a peer without msgserv", "ann", "zed(CD)", true, {}, {PrivateMessage{"beta", "zed", "ann", "see you"}}},
      {"a guild user's alias as sender", "bob(AB)", "bob", false, {}, {}},
      {"nobody", "ann", "nobody", false, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay_offline_message_to_guild(*service, c.sender, c.recipient, "see you"), c.relayed) << c.what;
    EXPECT_EQ(drain(ab.receiver), c.ab_gets) << c.what;
    EXPECT_EQ(drain(cd.receiver), c.cd_gets) << c.what;
  }
}

// A peer that announced msgserv yet answers a message to keep with a RelayFailure gets it again
// as the private message, once for each message it failed, oldest first; a failure for nothing
// that was sent changes nothing.
TEST_F(GuildPrivateMessagesTest, AFailedOfflineMessageGoesAgainAsAPrivateMessage) {
  auto ab = connect("ab.example", {0, 1, 2, 3, 4, 5});
  announce(online("bob"));
  log_in("ann");
  ASSERT_TRUE(relay_offline_message_to_guild(*service, "ann", "bob", "first"));
  ASSERT_TRUE(relay_offline_message_to_guild(*service, "ann", "bob", "second"));
  (void)drain(ab.receiver);
  const GuildMessage failed = RelayFailure{"ab.example", 10502, "ann", "bob", 8};
  const std::vector<std::vector<GuildMessage>> answers = {
      {PrivateMessage{"beta", "bob", "ann", "first"}},
      {PrivateMessage{"beta", "bob", "ann", "second"}},
      {},
  };
  for (const auto& expected : answers) {
    EXPECT_TRUE(from_ab(failed, {0, 1, 2, 3, 4, 5}).empty());
    EXPECT_EQ(drain(ab.receiver), expected);
  }
  EXPECT_TRUE(received("ann").empty());
}

// The keeping side: the message is stored for the user, online or not, under the writer's alias,
// reaches no session as it comes and is answered by nothing; a peer's failure answer for one
// reaches nobody either.
TEST_F(GuildPrivateMessagesTest, AnOfflineMessageFromAPeerIsKeptEvenForAUserWhoIsOnline) {
  announce(online("bob"));
  log_in("alice");
  struct Case {
    std::string what;
    std::string body;
    std::string row;  // the stored row it leaves
  };
  const Case cases[] = {
      {"a user online here", "alice see you", "recipient = 'alice' AND sender = 'bob(AB)' AND body = 'see you'"},
      {"a user nowhere", "Dave see you", "recipient = 'dave' AND sender = 'bob(AB)' AND body = 'see you'"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(from_peer(RelayedMessage{"ab.example", 10502, "bob", 0, 0, c.body}).empty()) << c.what;
    EXPECT_TRUE(received("alice").empty()) << c.what;
    EXPECT_EQ(stored_rows(c.row), 1) << c.what;
  }
  EXPECT_TRUE(from_peer(RelayFailure{"ab.example", 10502, "alice", "bob", 1}).empty());
  EXPECT_TRUE(received("alice").empty());
}

TEST_F(GuildPrivateMessagesTest, SuppressedFailuresAreCountedPerPairAndConsumedInTurn) {
  auto ab = connect("ab.example");
  announce(online("bob"));
  const auto carol = log_in("carol");
  (void)carol;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(relay_private_message_to_guild(*service, "carol", "bob", "x", true));
  // Two failure notices are not shown; the third reaches carol.
  for (int i = 0; i < 2; ++i) {
    (void)from_peer(PrivateMessageFailure{"ab.example", "carol", "bob", 1});
    EXPECT_TRUE(received("carol").empty()) << i;
  }
  (void)from_peer(PrivateMessageFailure{"ab.example", "carol", "bob", 1});
  const auto notice = received("carol");
  ASSERT_EQ(notice.size(), 1U);
  EXPECT_TRUE(notice[0].starts_with("404 ")) << notice[0];
  EXPECT_NE(notice[0].find("bob"), std::string::npos) << notice[0];
  // A message of the pair without the flag forgets what was pending.
  ASSERT_TRUE(relay_private_message_to_guild(*service, "carol", "bob", "x", true));
  ASSERT_TRUE(relay_private_message_to_guild(*service, "carol", "bob", "x", false));
  (void)from_peer(PrivateMessageFailure{"ab.example", "carol", "bob", 1});
  EXPECT_EQ(received("carol").size(), 1U);
}

TEST_F(GuildPrivateMessagesTest, PendingFailurePairsStopAtTheirCap) {
  auto ab = connect("ab.example");
  for (std::size_t i = 0; i <= kGuildPendingFailurePairs; ++i) {
    ASSERT_TRUE(relay_private_message_to_guild(*service, "s" + std::to_string(i), "bob(AB)", "x", true));
  }
  EXPECT_EQ(with_entry(*service, "ab.example",
                       [](GuildPeerEntry& entry) { return entry.live->pending_failures.size(); }),
            kGuildPendingFailurePairs);
}

TEST_F(GuildPrivateMessagesTest, AFullPeerQueueLosesTheMessageAndClosesThePeer) {
  auto ab = connect("ab.example");
  ASSERT_TRUE(ab.sender.push(protocol::Bytes::from_string(std::string(ab.sender.hard_limit(), 'x')),
                             std::numeric_limits<std::uint64_t>::max()));
  EXPECT_FALSE(relay_private_message_to_guild(*service, "ann", "bob(AB)", "hi", false));
  const auto request = close_request("ab.example");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->reason, "send-queue-overflow");
}

TEST_F(GuildPrivateMessagesTest, ClientMessagesTravelInTheirSlotsWithTheCapabilityTheyNeed) {
  auto ab = connect("ab.example", {0, 1, 2});
  announce(online("bob"));
  const auto bob = user("bob").value();
  EXPECT_TRUE(relay_client_message_to_guild(*service, "ann", bob, 4, RelayedDirectBrowse{"bob"}, 0x7F000001, 6699));
  EXPECT_TRUE(relay_client_message_to_guild(*service, "ann", bob, 5, RelayedUserNotice{"bob", "1"}, 0x7F000001, 6699));
  EXPECT_FALSE(relay_client_message_to_guild(*service, "ann", bob, 1, RelayedQueueLimit{"bob", "a.mp3", 3}, 0, 0));
  const std::vector<GuildMessage> sent{RelayedMessage{"beta", 641, "ann", 0x7F000001, 6699, "bob"},
                                       RelayedMessage{"beta", 751, "ann", 0, 0, "bob 1"}};
  EXPECT_EQ(drain(ab.receiver), sent);

  struct Case {
    std::string what;
    std::uint16_t code;
    std::optional<std::string> payload;
    bool utf8;
    bool relayed;
  };
  const Case cases[] = {
      {"ping as CP932", 751, std::string("12"), false, true},
      {"pong without text", 752, std::nullopt, false, true},
      {"flagged UTF-8 that is not", 751, std::string("\xFF"), true, false},
      {"data-port error without xfer", 626, std::nullopt, false, false},
      {"direct browse is not a notice", 640, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay_user_notice_to_guild(service.get(), "ann", "BOB", c.code, c.payload, c.utf8), c.relayed) << c.what;
  }
  const std::vector<GuildMessage> notices{RelayedMessage{"beta", 751, "ann", 0, 0, "bob 12"},
                                          RelayedMessage{"beta", 752, "ann", 0, 0, "bob"}};
  EXPECT_EQ(drain(ab.receiver), notices);
}

TEST_F(GuildPrivateMessagesTest, AMessageFromTheGuildIsDeliveredOrAnsweredWithItsReason) {
  announce(online("bob"));
  log_in("alice");
  const auto ivy = log_in("ivy");
  ASSERT_TRUE(registry->add_ignored_name(ivy, "bob", std::nullopt));
  struct Case {
    std::string what;
    PrivateMessage message;
    std::vector<GuildMessage> answers;
    std::vector<std::string> alice_gets;
  };
  const Case cases[] = {
      {"delivered", {"ab.example", "Alice", "bob", "hi there"}, {}, {"205 bob hi there"}},
      {"an unannounced sender", {"ab.example", "alice", "zed", "hi"}, {ErrorReport{9030, 13, ""}}, {}},
      {"ignored", {"ab.example", "ivy", "bob", "hi"}, {failure("bob", "ivy", 2)}, {}},
      {"not in CP932", {"ab.example", "alice", "bob", "\xF0\x9F\x98\x80"}, {failure("bob", "alice", 7)}, {}},
      {"blank", {"ab.example", "alice", "bob", "   "}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_peer(c.message), c.answers) << c.what;
    EXPECT_EQ(received("alice"), c.alice_gets) << c.what;
  }
  EXPECT_TRUE(received("ivy").empty());

  // Cloaked, an operator refuses every guild sender; a cloaked user below operator does not.
  log_in_cloaked("mod", 2);
  log_in_cloaked("shy", 1);
  EXPECT_EQ(from_peer(PrivateMessage{"ab.example", "mod", "bob", "hi"}),
            std::vector<GuildMessage>{failure("bob", "mod", 1)});
  EXPECT_TRUE(received("mod").empty());
  EXPECT_TRUE(from_peer(PrivateMessage{"ab.example", "shy", "bob", "hi"}).empty());
  EXPECT_EQ(received("shy"), std::vector<std::string>{"205 bob hi"});
  const std::vector<GuildMessage> refused{ErrorReport{9030, 8, ""}};
  EXPECT_EQ(from_peer(PrivateMessage{"ab.example", "alice", "bob", "hi"}, {0}), refused);
}

TEST_F(GuildPrivateMessagesTest, AMessageToSomebodyWhoIsNowhereIsKeptWithinTheSendersCap) {
  announce(online("bob"));
  log_in("alice");
  EXPECT_EQ(from_peer(PrivateMessage{"ab.example", "Dave", "bob", "hi"}),
            std::vector<GuildMessage>{failure("bob", "Dave", 1)});
  // Kept under the folded name, as every offline message is.
  // Kept under the folded name, as every offline message is.
  EXPECT_EQ(stored_rows("recipient = 'dave' AND sender = 'bob(AB)' AND body = 'hi'"), 1);
  EXPECT_EQ(from_peer(PrivateMessage{"ab.example", "Dave", "bob", "   "}),
            std::vector<GuildMessage>{failure("bob", "Dave", 1)});
  EXPECT_EQ(stored_rows(), 1);
  for (int i = 0; i < 99; ++i) {
    EXPECT_EQ(from_peer(PrivateMessage{"ab.example", "n" + std::to_string(i), "bob", "x"}),
              std::vector<GuildMessage>{failure("bob", "n" + std::to_string(i), 1)});
  }
  // Thirty an hour from one sender: the rest are answered alike and stored nowhere.
  EXPECT_EQ(stored_rows(), 30);
  EXPECT_TRUE(received("alice").empty());
  msgserv->store(false);
  (void)from_peer(PrivateMessage{"ab.example", "Erin", "ann", "hi"});
  EXPECT_EQ(stored_rows("recipient = 'erin'"), 0);
}

// What the reader may handle itself is answered as the dispatch answers it; whatever waits
// (an offline message to keep) or the dispatch refuses is left to it with nothing done.
TEST_F(GuildPrivateMessagesTest, AMessageHandledAtOnceIsAnsweredAsTheDispatchWouldAndTheRestIsLeftUntouched) {
  announce(online("bob"));
  log_in("alice");
  const auto ivy = log_in("ivy");
  ASSERT_TRUE(registry->add_ignored_name(ivy, "bob", std::nullopt));
  const auto payload_of = [](const GuildMessage& message) {
    return encode_guild_message(message).value().payload.to_string();
  };
  struct Case {
    std::string what;
    std::uint16_t type;
    std::string payload;
    std::vector<std::uint8_t> capabilities;
    bool handled;
    std::vector<GuildMessage> answers;
    std::vector<std::string> alice_gets;
  };
  const Case cases[] = {
      {"delivered", 9030, payload_of(PrivateMessage{"ab.example", "alice", "bob", "hi"}), {0, 1}, true, {},
       {"205 bob hi"}},
      {"an unannounced sender", 9030, payload_of(PrivateMessage{"ab.example", "alice", "zed", "hi"}), {0, 1}, true,
       {ErrorReport{9030, 13, ""}}, {}},
      {"ignored", 9030, payload_of(PrivateMessage{"ab.example", "ivy", "bob", "hi"}), {0, 1}, true,
       {failure("bob", "ivy", 2)}, {}},
      {"an offline message to keep", 9030, payload_of(PrivateMessage{"ab.example", "dave", "bob", "hi"}), {0, 1},
       false, {}, {}},
      {"without im", 9030, payload_of(PrivateMessage{"ab.example", "alice", "bob", "hi"}), {0}, false, {}, {}},
      {"another sender server", 9030, payload_of(PrivateMessage{"cd.example", "alice", "bob", "hi"}), {0, 1}, false,
       {}, {}},
      {"malformed", 9030, "x", {0, 1}, false, {}, {}},
      {"another type", 9004, payload_of(Ping{"1"}), {0, 1}, false, {}, {}},
  };
  for (const auto& c : cases) {
    auto queue = new_guild_peer_queue();
    const GuildPeerLink link{"ab.example", "ab.example", std::string("AB"), c.capabilities, 1, queue.sender,
                             std::make_shared<GuildQueryTable>()};
    EXPECT_EQ(handle_guild_private_message_now(*service, link, c.type, c.payload), c.handled) << c.what;
    EXPECT_EQ(drain(queue.receiver), c.answers) << c.what;
    EXPECT_EQ(received("alice"), c.alice_gets) << c.what;
  }
  EXPECT_EQ(stored_rows(), 0);
  // The message left to the dispatch is kept there once.
  EXPECT_EQ(from_peer(PrivateMessage{"ab.example", "dave", "bob", "hi"}),
            std::vector<GuildMessage>{failure("bob", "dave", 1)});
  EXPECT_EQ(stored_rows(), 1);
}

}  // namespace
}  // namespace korvane::guild
