// Guild presence and private messages over three real servers, alpha (Al), beta (Bt) and gamma
// (Gm): users of one are found by whois on another with their server (qualified where the name
// is taken), message each other both ways, hold their names against local logins, leave offline
// messages for registered users of a peer, and their departures reach the other hot lists.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <csignal>

#include "linked/guild_trio.hpp"
#include "linked/linked_whois.hpp"
#include "linked/share_count_changes.hpp"
#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"
#include "data_roots/served_password_hashes.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_presence_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kAlpha = 0, kBeta = 1, kGamma = 2;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kShareAdd = 100, kPrivateMessage = 205, kHotlistAdd = 207, kHotlistStored = 208, kSignedOn = 209, kSignedOff = 210,
                        kHotlistAck = 301, kCloak = 652, kOfflineWrite = 10502,
                        kWhois = 603, kWhoisAnswer = 604, kWhoisOffline = 605,
                        kNotOnline = 404;

class GuildPresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(trio.prepare({}, [](std::size_t index, const db::MainDatabase& database) {
      if (index == kBeta) {
        store_account(database, "bob2", "secret-2", 1);
        store_account(database, "marta", "secret-4", 2);
      }
      if (index == kAlpha) store_account(database, "carol", "secret-3", 1);
      // gamma holds the name alice for an account of its own: alpha's alice is shown there
      // qualified, and gamma's alice may log in beside her.
      if (index == kGamma) store_account(database, "alice", "secret-5", 1);
    }));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
      for (std::size_t j = 0; j < GuildTrio::size(); ++j) {
        if (i != j) {
          ASSERT_TRUE(trio.wait_for(i, "KORVANE_GUILD_CONNECTED peer=" + trio[j].name + " ")) << trio.err(i);
        }
      }
    }
  }

  // A client logged in on the member (the login acknowledged); null when it was refused.
  std::unique_ptr<LoopbackFrameConnection> log_in(std::size_t member, std::string_view nick,
                                                  std::string_view password = "any-password") {
    auto client = std::make_unique<LoopbackFrameConnection>(trio[member].client_port.port());
    EXPECT_TRUE(client->send(kLogin, client_login_payload(nick, password)));
    const auto ack = client->next(login_answer_bound());
    if (!ack || ack->type != kLoginAck) return nullptr;
    return client;
  }

  // The whois answer for the name, asked again until it comes (the peer's announcement travels
  // on its own); none within the bound.
  std::optional<std::string> whois_until_found(LoopbackFrameConnection& client, std::string_view name) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_TRUE(client.send(kWhois, name));
      auto answer = client.next_matching(
          [](const LoopbackFrame& frame) { return frame.type == kWhoisAnswer || frame.type == kNotOnline; }, 10s);
      if (answer && answer->type == kWhoisAnswer) return answer->payload;
      ::usleep(100000);
    }
    return std::nullopt;
  }

  // The whois answer about the name (an online or an offline user's, each starting with the name
  // as asked), past any answers still queued for earlier lookups.
  static std::optional<LoopbackFrame> whois_answer_about(LoopbackFrameConnection& client, std::string_view name) {
    EXPECT_TRUE(client.send(kWhois, name));
    const std::string prefix = std::string(name) + " ";
    return client.next_matching(
        [&](const LoopbackFrame& frame) {
          return (frame.type == kWhoisAnswer || frame.type == kWhoisOffline) && frame.payload.starts_with(prefix);
        },
        10s);
  }

  static std::optional<LoopbackFrame> private_message_from(LoopbackFrameConnection& client, std::string_view prefix,
                                                           std::chrono::milliseconds bound = 20s) {
    return client.next_matching(
        [&](const LoopbackFrame& frame) { return frame.type == kPrivateMessage && frame.payload.starts_with(prefix); },
        bound);
  }

  // The member's stored offline messages ("<recipient> from <sender>: <body>", joined by "; "),
  // read once it has stopped.
  std::string stored_messages_after_stop(std::size_t member) {
    const auto stopped = trio[member].process->finish_while_signalling(SIGTERM);
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    return stored_offline_messages(trio[member].root);
  }

  GuildTrio trio;
};

TEST_F(GuildPresenceTest, UsersOfPeersAreFoundMessagedAndHoldTheirNames) {
  auto bob = log_in(kBeta, "bob");
  auto alice = log_in(kAlpha, "alice");
  ASSERT_TRUE(bob && alice);

  const auto found = whois_until_found(*alice, "bob");
  ASSERT_TRUE(found) << trio.err(kAlpha);
  EXPECT_NE(found->find("beta"), std::string::npos) << *found;
  // A peer takes a relayed message only from a sender it has been told of: alice's announcement
  // reaches beta on its own, so wait until beta shows her.
  ASSERT_TRUE(whois_until_found(*bob, "alice")) << trio.err(kBeta);

  // Private messages both ways.
  ASSERT_TRUE(alice->send(kPrivateMessage, "bob hello from alpha"));
  const auto at_bob = private_message_from(*bob, "alice ");
  ASSERT_TRUE(at_bob) << trio.err(kBeta);
  EXPECT_EQ(at_bob->payload, "alice hello from alpha");
  ASSERT_TRUE(bob->send(kPrivateMessage, "alice hello from beta"));
  const auto at_alice = private_message_from(*alice, "bob ");
  ASSERT_TRUE(at_alice) << trio.err(kAlpha);
  EXPECT_EQ(at_alice->payload, "bob hello from beta");

  // bob is shown on alpha, so nobody may log in there as bob.
  LoopbackFrameConnection second_bob(trio[kAlpha].client_port.port());
  ASSERT_TRUE(second_bob.send(kLogin, client_login_payload("bob")));
  const auto refused = second_bob.next(10s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->type, 0) << refused->payload;
}

// A name that belongs to somebody on alpha (here a registered account) is shown there qualified
// with the abbreviation of the server its guild user is on; gamma, where the user is, knows
// nothing of alpha's accounts and lets it log in.
TEST_F(GuildPresenceTest, AGuildUserWhoseNameIsTakenHereIsShownQualified) {
  auto alice = log_in(kAlpha, "alice");
  auto carol = log_in(kGamma, "carol");
  ASSERT_TRUE(alice && carol);
  const auto qualified = whois_until_found(*alice, "carol(Gm)");
  ASSERT_TRUE(qualified) << trio.err(kAlpha);
  EXPECT_NE(qualified->find("gamma"), std::string::npos) << *qualified;
  // The name as typed in another case leads to the same user.
  const auto again = whois_until_found(*alice, "CAROL(gm)");
  ASSERT_TRUE(again);
  EXPECT_NE(again->find("gamma"), std::string::npos) << *again;
  // A guild user whose name is held here is never the owner of the bare name.
  // A lookup that found nobody is answered with two notices, so answers to the qualified lookups
  // above may still be queued: only the answer about the bare name counts (an online or an
  // offline user's whois answer, each starting with the name as asked).
  const auto bare = whois_answer_about(*alice, "carol");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->payload.find("gamma"), std::string::npos) << bare->payload;
}

TEST_F(GuildPresenceTest, AMessageForAnOfflineRegisteredUserOfAPeerWaitsForItsLogin) {
  auto alice = log_in(kAlpha, "alice");
  auto watcher = log_in(kBeta, "watcher");
  ASSERT_TRUE(alice && watcher);
  // beta takes the relayed message only once it has been told of alice.
  ASSERT_TRUE(whois_until_found(*watcher, "alice")) << trio.err(kBeta);
  ASSERT_TRUE(alice->send(kPrivateMessage, "bob2(Bt) see you later"));
  // beta keeps it under alice's alias there, then answers that it was not delivered, which
  // reaches alice as the offline notice.
  const auto answered = alice->next_matching([](const LoopbackFrame& frame) { return frame.type == kNotOnline; }, 20s);
  ASSERT_TRUE(answered) << trio.err(kAlpha) << trio.err(kBeta);
  EXPECT_NE(answered->payload.find("bob2"), std::string::npos) << answered->payload;
  auto bob2 = log_in(kBeta, "bob2", "secret-2");
  ASSERT_TRUE(bob2) << trio.err(kBeta);
  const auto kept = private_message_from(*bob2, "alice(Al) ");
  ASSERT_TRUE(kept) << trio.err(kBeta);
  EXPECT_TRUE(kept->payload.ends_with(" see you later")) << kept->payload;
}

// Two users named alice, one on alpha and one on gamma: alpha shows its own under the bare name
// and gamma's qualified with gamma's abbreviation.
TEST_F(GuildPresenceTest, ASecondUserOfTheSameNameOnAPeerIsShownWithThatPeersAbbreviation) {
  auto here = log_in(kAlpha, "alice");
  ASSERT_TRUE(here);
  auto there = log_in(kGamma, "alice", "secret-5");
  ASSERT_TRUE(there) << trio.err(kGamma);
  const auto qualified = whois_until_found(*here, "alice(Gm)");
  ASSERT_TRUE(qualified) << trio.err(kAlpha);
  EXPECT_TRUE(qualified->starts_with("alice(Gm) ")) << *qualified;
  EXPECT_NE(qualified->find("gamma"), std::string::npos) << *qualified;
  const auto bare = whois_answer_about(*here, "alice");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->type, kWhoisAnswer);
  EXPECT_EQ(bare->payload.find("gamma"), std::string::npos) << bare->payload;
}

// A private message from alpha to a registered user of beta who is offline is kept there once,
// under the sender's alias, and nobody gets an offline-message confirmation for it: neither the
// sender nor a user of beta. Each side's frames are read up to a private message the other sent
// after the sender had its answer, which comes over the same connections after anything beta
// sent for the stored message.
TEST_F(GuildPresenceTest, AMessageForAnOfflineUserOfAPeerIsKeptOnceAndConfirmedToNobody) {
  auto alice = log_in(kAlpha, "alice");
  auto watcher = log_in(kBeta, "watcher");
  ASSERT_TRUE(alice && watcher);
  ASSERT_TRUE(whois_until_found(*watcher, "alice")) << trio.err(kBeta);
  ASSERT_TRUE(whois_until_found(*alice, "watcher")) << trio.err(kAlpha);
  ASSERT_TRUE(alice->send(kPrivateMessage, "bob2(Bt) kept once"));
  const auto answered = alice->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kNotOnline && frame.payload.find("bob2") != std::string::npos; },
      20s);
  ASSERT_TRUE(answered) << trio.err(kAlpha) << trio.err(kBeta);

  ASSERT_TRUE(watcher->send(kPrivateMessage, "alice after the answer"));
  ASSERT_TRUE(alice->send(kPrivateMessage, "watcher after the answer"));
  const auto confirmation_or = [](std::string_view marker) {
    return [marker](const LoopbackFrame& frame) {
      return frame.type == kOfflineWrite || (frame.type == kPrivateMessage && frame.payload.starts_with("MsgServ ")) ||
             (frame.type == kPrivateMessage && frame.payload == marker);
    };
  };
  const auto at_alice = alice->next_matching(confirmation_or("watcher after the answer"), 20s);
  ASSERT_TRUE(at_alice) << trio.err(kAlpha);
  EXPECT_EQ(at_alice->type, kPrivateMessage);
  EXPECT_EQ(at_alice->payload, "watcher after the answer");
  const auto at_watcher = watcher->next_matching(confirmation_or("alice after the answer"), 20s);
  ASSERT_TRUE(at_watcher) << trio.err(kBeta);
  EXPECT_EQ(at_watcher->type, kPrivateMessage);
  EXPECT_EQ(at_watcher->payload, "alice after the answer");

  EXPECT_EQ(stored_messages_after_stop(kBeta), "bob2 from alice(Al): kept once");
}

// MsgServ's write for a registered user of a peer who is offline goes to that peer, which keeps
// it under the writer's alias until the user logs in there; the writer is told it was stored
// and nothing else, and the writer's server keeps no copy of it. The writer's private message
// to a user of beta, sent after the write over the same connection, reaches beta after it.
TEST_F(GuildPresenceTest, AMsgServWriteForAUserOfAPeerIsKeptByThatPeerAlone) {
  auto alice = log_in(kAlpha, "alice");
  auto watcher = log_in(kBeta, "watcher");
  ASSERT_TRUE(alice && watcher);
  ASSERT_TRUE(whois_until_found(*watcher, "alice")) << trio.err(kBeta);
  ASSERT_TRUE(whois_until_found(*alice, "watcher")) << trio.err(kAlpha);
  ASSERT_TRUE(alice->send(kOfflineWrite, "bob2(Bt) left with MsgServ"));
  const auto stored = alice->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kPrivateMessage || frame.type == kNotOnline; }, 20s);
  ASSERT_TRUE(stored) << trio.err(kAlpha);
  EXPECT_EQ(stored->type, kPrivateMessage);
  // MsgServ's stored notice, in the protocol language of the trio.
  EXPECT_TRUE(stored->payload.starts_with("MsgServ ")) << stored->payload;
  ASSERT_TRUE(alice->send(kPrivateMessage, "watcher after the write"));
  ASSERT_TRUE(private_message_from(*watcher, "alice after the write")) << trio.err(kBeta);

  auto bob2 = log_in(kBeta, "bob2", "secret-2");
  ASSERT_TRUE(bob2) << trio.err(kBeta);
  const auto kept = private_message_from(*bob2, "alice(Al) ");
  ASSERT_TRUE(kept) << trio.err(kBeta);
  EXPECT_TRUE(kept->payload.ends_with(" left with MsgServ")) << kept->payload;

  EXPECT_EQ(stored_messages_after_stop(kAlpha), "");
}

TEST_F(GuildPresenceTest, AGuildUsersNewShareCountReachesTheOtherServers) {
  auto bob = log_in(kBeta, "bob");
  auto alice = log_in(kAlpha, "alice");
  ASSERT_TRUE(bob && alice);
  const auto before = whois_until_found(*alice, "bob");
  ASSERT_TRUE(before) << trio.err(kAlpha);
  EXPECT_EQ(whois_shared_field(*before), "0") << *before;
  ASSERT_TRUE(bob->send(kShareAdd, "\"C:\\music\\first.mp3\" 0123456789abcdef 5000000 128 44100 200"));
  ASSERT_TRUE(bob->send(kShareAdd, "\"C:\\music\\second.mp3\" 0123456789abcdef 6000000 192 44100 240"));
  // The share writer commits on its own time; beta then announces bob again.
  std::string shared;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (shared != "2" && std::chrono::steady_clock::now() < deadline) {
    const auto answer = whois_until_found(*alice, "bob");
    ASSERT_TRUE(answer) << trio.err(kAlpha);
    shared = whois_shared_field(*answer);
    if (shared != "2") ::usleep(200000);
  }
  EXPECT_EQ(shared, "2") << trio.err(kBeta);
}

// Each change of a user's share list shows in whois within a few seconds, on the user's own
// server and on the peer: well below the settle time a list used to wait out (10 s here), above
// the quiet second of the share spool.
TEST_F(GuildPresenceTest, AGuildUsersShareCountFollowsEachChangeAtOnce) {
  constexpr auto kShownWithin = 4s;
  auto bob = log_in(kBeta, "bob");
  auto near = log_in(kBeta, "near");
  auto alice = log_in(kAlpha, "alice");
  ASSERT_TRUE(bob && near && alice);
  ASSERT_TRUE(whois_until_found(*alice, "bob")) << trio.err(kAlpha);
  expect_share_counts_within(*bob, "bob", {near.get(), alice.get()}, kShownWithin,
                             [&] { return trio.err(kBeta) + trio.err(kAlpha); });
}

// A cloaked Moderator takes no private message from a guild user, whatever the sender's level.
TEST_F(GuildPresenceTest, ACloakedModeratorOfAPeerRefusesAGuildUsersMessage) {
  auto marta = log_in(kBeta, "marta", "secret-4");
  auto alice = log_in(kAlpha, "alice");
  ASSERT_TRUE(marta && alice);
  // Each server knows the other's user: a message from a sender beta was not yet told of would
  // be refused as coming from nobody.
  ASSERT_TRUE(whois_until_found(*alice, "marta")) << trio.err(kAlpha);
  ASSERT_TRUE(whois_until_found(*marta, "alice")) << trio.err(kBeta);
  ASSERT_TRUE(marta->send(kCloak, ""));
  ASSERT_TRUE(marta->next_matching([](const LoopbackFrame& frame) { return frame.type == kNotOnline; }, 10s))
      << trio.err(kBeta);
  ASSERT_TRUE(alice->send(kPrivateMessage, "marta are you there"));
  // beta refuses it before it answers, so once alice is told, nothing is on its way to marta.
  const auto answered = alice->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kNotOnline && frame.payload.find("marta") != std::string::npos; },
      20s);
  ASSERT_TRUE(answered) << trio.err(kAlpha) << trio.err(kBeta);
  EXPECT_FALSE(private_message_from(*marta, "alice", 1s));
}

TEST_F(GuildPresenceTest, AWatcherOnAnotherServerSeesAGuildUserLeave) {
  auto bob = log_in(kBeta, "bob");
  auto alice = log_in(kAlpha, "alice");
  ASSERT_TRUE(bob && alice);
  ASSERT_TRUE(whois_until_found(*alice, "bob")) << trio.err(kAlpha);
  ASSERT_TRUE(alice->send(kHotlistAdd, "bob"));
  // Only a departure after alpha has taken the entry is told to alice; closing bob before its
  // acknowledgement could let his departure overtake the entry.
  const auto watched = alice->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kHotlistAck && frame.payload == "bob"; }, 20s);
  ASSERT_TRUE(watched) << trio.err(kAlpha);
  // bob is online on beta, so alpha signs him on at once, as for a user of its own.
  const auto signed_on = alice->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kSignedOn && frame.payload.starts_with("bob "); }, 10s);
  EXPECT_TRUE(signed_on) << trio.err(kAlpha);
  bob->close();
  const auto left = alice->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kSignedOff && frame.payload == "bob"; }, 30s);
  EXPECT_TRUE(left) << trio.err(kAlpha) << "\n----\n" << trio.err(kBeta);
}

// A hot list may name a guild user by its qualified name, whether the user is shown here under
// it (its bare name is held here) or bare (the qualified name is its alias): the watcher is told
// when the user arrives, a stored list naming it at login signs it on at once, and both are told
// when it leaves.
TEST_F(GuildPresenceTest, AHotListNamingAGuildUserQualifiedSeesItArriveAndLeave) {
  struct Case {
    std::size_t watchers_on;
    std::string nick;    // logged in on alpha
    std::string listed;  // as the watchers write it
  };
  const Case cases[] = {
      {kBeta, "kim", "kim(Al)"},       // beta shows kim bare
      {kGamma, "alice", "ALICE(al)"},  // gamma holds alice for an account: shown as alice(Al)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    const auto told = [&](LoopbackFrameConnection& client, std::uint16_t type) {
      return client.next_matching(
          [&](const LoopbackFrame& frame) {
            return frame.type == type && (frame.payload == c.listed || frame.payload.starts_with(c.listed + " "));
          },
          30s);
    };
    auto watcher = log_in(c.watchers_on, "w" + c.nick);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->send(kHotlistAdd, c.listed));
    ASSERT_TRUE(told(*watcher, kHotlistAck)) << trio.err(c.watchers_on);
    auto user = log_in(kAlpha, c.nick);
    ASSERT_TRUE(user);
    EXPECT_TRUE(told(*watcher, kSignedOn)) << trio.err(c.watchers_on);
    auto late = log_in(c.watchers_on, "v" + c.nick);
    ASSERT_TRUE(late);
    ASSERT_TRUE(late->send(kHotlistStored, c.listed));
    EXPECT_TRUE(told(*late, kSignedOn)) << trio.err(c.watchers_on);
    user->close();
    const auto left = told(*watcher, kSignedOff);
    ASSERT_TRUE(left) << trio.err(c.watchers_on);
    EXPECT_EQ(left->payload, c.listed);
    EXPECT_TRUE(told(*late, kSignedOff)) << trio.err(c.watchers_on);
  }
}

}  // namespace
}  // namespace guild_presence_end_to_end
}  // namespace korvane::test_helpers
