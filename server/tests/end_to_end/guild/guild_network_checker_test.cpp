// The network checker over guild peers, on real servers at 127.0.0.1, .2 and .3: a triangle of
// three guild peers (Al, Bt and Gm), and a guild peer A (Al) of B (Bt) that dials a server E by
// an ordinary server link. The same seeded schedule as on the chain of linked servers (logins,
// logouts, private messages, messages for registered users who are not online, channel lines,
// registrations, share changes), with any server killed and started again and any join, guild
// peering or server link, disabled and enabled again over its admin API, and the invariants on
// every server after each step: every user under the name that server shows it by, accounts
// known where they are stored, messages read once, and the checked channel's members across the
// guild. Accounts: on the triangle rega on A, regb on B and regx on both A and C, so that each
// shows the other's regx qualified; on the peer with a link rega on A (so also on E), regb on B
// and regx on A and B. The seeds are KORVANE_NETWORK_SEEDS, or two fixed ones;
// scripts/network_check.sh runs many against the release build. Each seed prints its figures.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/guild_network.hpp"
#include "linked/linked_chain.hpp"
#include "linked/login_after_twin_login.hpp"
#include "linked/name_holders.hpp"
#include "linked/network_checker.hpp"
#include "linked/network_race_checker.hpp"
#include "linked/network_topology.hpp"

namespace korvane::end_to_end {
namespace guild_network_checker_end_to_end {

using namespace test_helpers;

constexpr int kStepsPerSeed = 40;
constexpr int kRaceStepsPerSeed = 30;
const auto kWait = test_helpers::guild_event_bound();
constexpr std::string_view kLinkSecret = "guild-network-secret";

std::string seed_name(const ::testing::TestParamInfo<std::uint32_t>& info) {
  return "seed" + std::to_string(info.param);
}

class GuildNetworkFixture : public ::testing::Test {
 protected:
  GuildNetworkFixture() {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      servers[i]->admin_bind = "127.0.0.1:" + std::to_string(consoles[i].port());
    }
  }

  void TearDown() override {
    for (LinkedServer* server : servers) {
      if (server->process) stop_linked_server(*server);
    }
  }

  std::string all_stderr() const {
    std::string text;
    for (const LinkedServer* server : servers) {
      if (server->process) text += server->ip + ": " + server->process->err_text() + "\n";
    }
    return text;
  }

  // Every join formed and carrying its users: each server shows every other's observer.
  void until_whole() { ASSERT_TRUE(observers_seen_until(network, kWait)) << all_stderr(); }

  // The network of `links` with the guild peers' short names. A join is disabled on the side
  // that dials it (for a peering, the side whose row is changed); done once that side no longer
  // shows the other's observer.
  void join(std::vector<NetworkLink> links, std::vector<std::string> abbreviations) {
    network.servers = servers;
    network.links = std::move(links);
    network.abbreviations = std::move(abbreviations);
    network.restart = [this](std::size_t at) {
      ASSERT_NO_FATAL_FAILURE(serve_linked_server(*servers[at]));
      ASSERT_NO_FATAL_FAILURE(until_whole());
    };
    network.start_again = [this](std::size_t at) { ASSERT_NO_FATAL_FAILURE(serve_linked_server(*servers[at])); };
    network.until_whole = [this] { ASSERT_NO_FATAL_FAILURE(until_whole()); };
    network.set_link_enabled = [this](std::size_t link, bool enabled) {
      const NetworkLink& ends = network.links[link];
      LinkedServer& dialer = *servers[ends.dialer];
      LinkedServer& dialed = *servers[ends.dialed];
      const std::uint16_t console = consoles[ends.dialer].port();
      if (ends.join == NetworkJoin::guild) {
        ASSERT_NO_FATAL_FAILURE(put_guild_peer_enabled(console, dialed, enabled));
      } else {
        ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(console, dialed, enabled));
      }
      if (enabled) {
        ASSERT_NO_FATAL_FAILURE(until_whole());
        return;
      }
      const std::string gone = seen_as(network, dialed.observer_name, ends.dialed, ends.dialer, false);
      ASSERT_TRUE(whois_not_online_until(*dialer.observer, gone, kWait)) << all_stderr();
    };
    network.logs = [this] { return all_stderr(); };
  }

  // The seed's run, its figures printed.
  template <class Checker = NetworkChecker>
  void check(std::uint32_t seed, const std::vector<std::pair<std::string, std::size_t>>& accounts,
             int steps = kStepsPerSeed, const std::function<void(Checker&)>& prepare = {}) {
    Checker checker(seed, network, accounts);
    if (prepare) prepare(checker);
    checker.run(steps);
    print_network_check_figures(seed, checker.figures());
  }

  // The checked channel on every server, with the accounts named.
  static void channel_and_accounts(const db::MainDatabase& database, std::vector<std::string> accounts) {
    store_seeded_channels(database, {{.name = NetworkChecker::kChannel, .topic = "checked"}});
    for (const auto& account : accounts) store_account(database, account, NetworkChecker::kUserPassword, 1);
  }

  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  LinkedServer c = linked_server_at("127.0.0.3");
  std::vector<LinkedServer*> servers{&a, &b, &c};
  std::array<ReservedPort, 3> consoles;
  NetworkTopology network;
};

class GuildTriangleCheckerTest : public GuildNetworkFixture, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void start_triangle() {
    const std::array<const char*, 3> names{"Al", "Bt", "Gm"};
    const std::array<std::vector<std::string>, 3> accounts{{{"rega", "regx"}, {"regb"}, {"regx"}}};
    for (std::size_t i = 0; i < servers.size(); ++i) {
      ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
          *servers[i], scratch.path() / names[i], names[i],
          [&](const db::MainDatabase& database) {
            for (const LinkedServer* peer : servers) {
              if (peer != servers[i]) add_guild_peer_row(database, *servers[i], *peer);
            }
            channel_and_accounts(database, accounts[i]);
          },
          std::string("watcher") + static_cast<char>('a' + i), serve_as_guild_peer));
    }
    for (LinkedServer* server : servers) ASSERT_NO_FATAL_FAILURE(serve_linked_server(*server));
    join({{.dialer = 0, .dialed = 1, .join = NetworkJoin::guild},
          {.dialer = 1, .dialed = 2, .join = NetworkJoin::guild},
          {.dialer = 2, .dialed = 0, .join = NetworkJoin::guild}},
         {"Al", "Bt", "Gm"});
    ASSERT_NO_FATAL_FAILURE(until_whole());
  }
};

TEST_P(GuildTriangleCheckerTest, EveryPeerAgreesAfterEveryStep) {
  ASSERT_NO_FATAL_FAILURE(start_triangle());
  check(GetParam(), {{"rega", 0}, {"regb", 1}, {"regx", 0}, {"regx", 2}});
}

INSTANTIATE_TEST_SUITE_P(Seeds, GuildTriangleCheckerTest, ::testing::ValuesIn(network_check_seeds({1, 2})),
                         seed_name);

// Race mode: actions fired in the same instant among the steps.
class GuildTriangleRaceCheckerTest : public GuildTriangleCheckerTest {};

TEST_P(GuildTriangleRaceCheckerTest, EveryMessageIsAnsweredOnceAndEveryNameHeldOnce) {
  ASSERT_NO_FATAL_FAILURE(start_triangle());
  check<RacingNetworkChecker>(GetParam(), {{"rega", 0}, {"regb", 1}, {"regx", 0}, {"regx", 2}}, kRaceStepsPerSeed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, GuildTriangleRaceCheckerTest, ::testing::ValuesIn(network_check_seeds({1, 2, 3})),
                         seed_name);

// A (index 0) a guild peer of B (1) and dialing E (2) by a server link. E takes A's accounts,
// so its observer holds an Elite account on A too and stays an operator.
// What a hot-list holder has been told: the names its additions were acknowledged for, and for
// each name whether the last word was a sign-on.
struct HotListView {
  std::set<std::string> acknowledged;
  std::map<std::string, bool> online;
  std::set<std::string> signed_on;  // every name ever told signed on

  // Reads the holder's frames until `done` holds, within the bound.
  template <class Done>
  bool read_until(LoopbackFrameConnection& holder, Done done, std::chrono::steady_clock::duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto frame = holder.next(std::chrono::duration_cast<std::chrono::milliseconds>(left));
      if (!frame) return done();
      const std::string name = frame->payload.substr(0, frame->payload.find(' '));
      if (frame->type == kHotListAck) acknowledged.insert(name);
      if (frame->type == kSignedOn) {
        online[name] = true;
        signed_on.insert(name);
      }
      if (frame->type == kSignedOff) online[name] = false;
    }
    return true;
  }

  static constexpr std::uint16_t kHotListAck = 301;
  static constexpr std::uint16_t kSignedOn = 209;
  static constexpr std::uint16_t kSignedOff = 210;
};
constexpr std::uint16_t kHotListAdd = 207;

class GuildLinkedNetworkTest : public GuildNetworkFixture {
 protected:
  // Rounds of several names logged in on E and on F in the same instant: `before` is given each
  // round's names first, `check` each name once A, E and F agree on it.
  void collide_names_of_e_and_f(LinkedServer& f, const std::function<void(const std::vector<std::string>&)>& before,
                                const std::function<void(const std::string&, const NameView&)>& check) {
    LinkedServer& e = c;
    const auto answered = [](LoopbackFrameConnection& client) {
      return client.next_matching(
          [](const LoopbackFrame& frame) { return frame.type == NetworkChecker::kLoginAck || frame.type == 0; },
          kWait);
    };
    const auto settle = answer_bound(std::chrono::seconds(10));
    constexpr int kRounds = 10;
    constexpr int kNamesPerRound = 3;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::vector<std::string> nicks;
      std::vector<std::unique_ptr<LoopbackFrameConnection>> on_e;
      std::vector<std::unique_ptr<LoopbackFrameConnection>> on_f;
      for (int n = 0; n < kNamesPerRound; ++n) {
        nicks.push_back("pair" + std::to_string(round) + "x" + std::to_string(n));
        on_e.push_back(std::make_unique<LoopbackFrameConnection>(e.ip, e.port()));
        on_f.push_back(std::make_unique<LoopbackFrameConnection>(f.ip, f.port()));
      }
      if (before) {
        ASSERT_NO_FATAL_FAILURE(before(nicks));
      }
      for (int n = 0; n < kNamesPerRound; ++n) {
        const std::string login = client_login_payload(nicks[n], NetworkChecker::kUserPassword);
        ASSERT_TRUE(on_e[n]->send(NetworkChecker::kLogin, login));
        ASSERT_TRUE(on_f[n]->send(NetworkChecker::kLogin, login));
      }
      for (int n = 0; n < kNamesPerRound; ++n) {
        (void)answered(*on_e[n]);
        (void)answered(*on_f[n]);
      }
      for (int n = 0; n < kNamesPerRound; ++n) {
        const std::string& nick = nicks[n];
        SCOPED_TRACE(nick);
        std::vector<NameClient> pair{{on_e[n].get(), 1}, {on_f[n].get(), 2}};
        const auto view = settled_name_view({a.observer.get(), e.observer.get(), f.observer.get()}, pair, nick, settle);
        ASSERT_TRUE(view) << "a whois went unanswered\n" << all_stderr() << f.process->err_text();
        ASSERT_NO_FATAL_FAILURE(check(nick, *view));
      }
    }
  }

  // With `f`, A dials it too by a server link (F's observer also holds an Elite account on A).
  void start_peer_with_link(LinkedServer* f = nullptr) {
    LinkedServer& e = c;
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
        a, scratch.path() / "a", "Al",
        [&](const db::MainDatabase& database) {
          add_guild_peer_row(database, a, b);
          add_chain_link_row(database, e.ip, e.port(), kLinkSecret, true);
          store_account(database, "watchere", "watch-pass", 4);
          if (f) {
            add_chain_link_row(database, f->ip, f->port(), kLinkSecret, true);
            store_account(database, "watcherf", "watch-pass", 4);
          }
          channel_and_accounts(database, {"rega", "regx"});
        },
        "watchera", serve_as_guild_peer));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
        b, scratch.path() / "b", "Bt",
        [&](const db::MainDatabase& database) {
          add_guild_peer_row(database, b, a);
          channel_and_accounts(database, {"regb", "regx"});
        },
        "watcherb", serve_as_guild_peer));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
        e, scratch.path() / "e", "e",
        [&](const db::MainDatabase& database) {
          add_chain_link_row(database, a.ip, a.port(), kLinkSecret, false);
          channel_and_accounts(database, {});
        },
        "watchere", serve_as_guild_peer));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(e));
    ASSERT_NO_FATAL_FAILURE(until_linked(e, a.ip, e, kWait, [this] { return all_stderr(); }));
    if (f) {
      ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
          *f, scratch.path() / "f", "f",
          [&](const db::MainDatabase& database) {
            add_chain_link_row(database, a.ip, a.port(), kLinkSecret, false);
            channel_and_accounts(database, {});
          },
          "watcherf", serve_as_guild_peer));
      ASSERT_NO_FATAL_FAILURE(serve_linked_server(*f));
      ASSERT_NO_FATAL_FAILURE(until_linked(*f, a.ip, *f, kWait, [this] { return all_stderr(); }));
    }
    join({{.dialer = 0, .dialed = 1, .join = NetworkJoin::guild},
          {.dialer = 0, .dialed = 2, .join = NetworkJoin::link}},
         {"Al", "Bt", ""});
    ASSERT_NO_FATAL_FAILURE(until_whole());
  }
};

class GuildLinkedCheckerTest : public GuildLinkedNetworkTest, public ::testing::WithParamInterface<std::uint32_t> {};

// One name logged in on A and on E while their link is down: when it heals, the collision ends
// the sessions it ends, and B shows the name exactly while one of them is still online.
TEST_F(GuildLinkedNetworkTest, ANameOnBothSidesOfAHealedLinkLeavesThePeerWithItsHolder) {
  ASSERT_NO_FATAL_FAILURE(start_peer_with_link());
  ASSERT_NO_FATAL_FAILURE(network.set_link_enabled(1, false));
  auto on_a = log_in_to(a, "twin", NetworkChecker::kUserPassword);
  auto on_e = log_in_to(c, "twin", NetworkChecker::kUserPassword);
  ASSERT_TRUE(whois_until(*b.observer, "twin", 604, kWait)) << all_stderr();
  ASSERT_NO_FATAL_FAILURE(network.set_link_enabled(1, true));
  bool a_closed = false;
  bool e_closed = false;
  for (const auto deadline = std::chrono::steady_clock::now() + kWait;
       !a_closed && !e_closed && std::chrono::steady_clock::now() < deadline;) {
    a_closed = on_a->closed_within(std::chrono::milliseconds(100));
    e_closed = on_e->closed_within(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(a_closed || e_closed) << all_stderr();
  if (!a_closed) a_closed = on_a->closed_within(std::chrono::seconds(2));
  if (!e_closed) e_closed = on_e->closed_within(std::chrono::seconds(2));
  if (a_closed && e_closed) {
    EXPECT_TRUE(whois_not_online_until(*b.observer, "twin", kWait)) << all_stderr();
  } else {
    EXPECT_TRUE(whois_until(*b.observer, "twin", 604, kWait)) << all_stderr();
  }
  std::printf("closed on A: %d, on E: %d\n", a_closed, e_closed);
}

// One name logged in on A and on E in the same instant, round after round: the collision on
// their link ends the sessions it ends, A and E settle on the one still logged in or on nobody,
// and B (which shows A's users as its guild's) shows the name exactly while one is logged in; a
// message from A reaches that holder or is refused in words.
TEST_F(GuildLinkedNetworkTest, ANameLoggedInOnAAndEAtOnceLeavesEveryServerWithItsHolder) {
  ASSERT_NO_FATAL_FAILURE(start_peer_with_link());
  LinkedServer& e = c;
  auto sender = log_in_to(a, "sender");
  const std::vector<LoopbackFrameConnection*> linked{a.observer.get(), e.observer.get()};
  const auto answered = [](LoopbackFrameConnection& client) {
    return client.next_matching(
        [](const LoopbackFrame& f) { return f.type == NetworkChecker::kLoginAck || f.type == 0; }, kWait);
  };
  const auto settle = answer_bound(std::chrono::seconds(10));
  constexpr int kRounds = 40;
  int kept = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A few names taken again and again, each round's first login on the other server.
    const std::string nick = "twin" + std::to_string(round % 3);
    const std::string login = client_login_payload(nick, NetworkChecker::kUserPassword);
    LoopbackFrameConnection on_a(a.ip, a.port());
    LoopbackFrameConnection on_e(e.ip, e.port());
    LoopbackFrameConnection& first = round % 2 == 0 ? on_a : on_e;
    LoopbackFrameConnection& second = round % 2 == 0 ? on_e : on_a;
    ASSERT_TRUE(first.send(NetworkChecker::kLogin, login));
    ASSERT_TRUE(second.send(NetworkChecker::kLogin, login));
    (void)answered(on_a);
    (void)answered(on_e);
    std::vector<NameClient> twins{{&on_a, 0}, {&on_e, 1}};
    const auto view = settled_name_view(linked, twins, nick, settle);
    ASSERT_TRUE(view) << "a whois went unanswered\n" << all_stderr();
    ASSERT_TRUE(view->agreed(twins)) << view->describe() << "\n" << all_stderr();
    const bool held = view->logged_in[0] || view->logged_in[1];
    kept += held ? 1 : 0;
    if (held) {
      ASSERT_TRUE(whois_until(*b.observer, nick, 604, settle)) << view->describe() << "\n" << all_stderr();
    } else {
      ASSERT_TRUE(whois_not_online_until(*b.observer, nick, settle)) << view->describe() << "\n" << all_stderr();
    }
    ASSERT_NO_FATAL_FAILURE(expect_message_reaches_holder(*sender, "sender", twins, *view, nick,
                                                          "hello " + std::to_string(round), kWait));
    // The holder leaves before the name is taken again.
    if (held) {
      (view->logged_in[0] ? on_a : on_e).close();
      ASSERT_TRUE(whois_not_online_until(*b.observer, nick, settle)) << all_stderr();
      ASSERT_TRUE(whois_not_online_until(*e.observer, nick, settle)) << all_stderr();
      ASSERT_TRUE(whois_not_online_until(*a.observer, nick, settle)) << all_stderr();
    }
  }
  std::printf("rounds with a holder: %d of %d\n", kept, kRounds);
}

// The same two logins at once, and when neither is kept a login of the name on A at once: it is
// admitted (at most after a refusal as a duplicate while E's removal of the two is on its way)
// and stays logged in, E shows it, and a message from E reaches it. Rounds: KORVANE_RACE_ROUNDS.
TEST_F(GuildLinkedNetworkTest, ALoginOnARightAfterTwoAtOnceOnAAndEIsKept) {
  ASSERT_NO_FATAL_FAILURE(start_peer_with_link());
  LinkedServer& e = c;
  auto sender = log_in_to(e, "sender");
  ASSERT_FALSE(HasFailure()) << all_stderr();
  TwinLoginNetwork net{.first = &a,
                       .second = &e,
                       .observers = {a.observer.get(), e.observer.get()},
                       .first_at = 0,
                       .second_at = 1,
                       .sender = sender.get(),
                       .sender_name = "sender",
                       .logs = [this] { return all_stderr(); }};
  race_login_after_twin_logins(net, "again", 12);
}

// A second server F linked to A too: names logged in on E and on F in the same instant meet at
// A as two linked servers' users of one name, and A keeps neither. B, which shows the users A's
// links bring as A's, shows each name exactly while A does, round after round. Several names
// collide in each round, so that what A's threads for the two links tell B of them (a user come,
// the same user gone) is told in every order.
TEST_F(GuildLinkedNetworkTest, ANameOfTwoOfAsLinkedServersAtOnceLeavesThePeerAgreeingWithA) {
  LinkedServer f = linked_server_at("127.0.0.4");
  ASSERT_NO_FATAL_FAILURE(start_peer_with_link(&f));
  const auto settle = answer_bound(std::chrono::seconds(10));
  ASSERT_NO_FATAL_FAILURE(collide_names_of_e_and_f(f, {}, [&](const std::string& nick, const NameView& view) {
    if (view.seen[0].online) {
      ASSERT_TRUE(whois_until(*b.observer, nick, 604, settle)) << view.describe() << "\n" << all_stderr();
    } else {
      ASSERT_TRUE(whois_not_online_until(*b.observer, nick, settle)) << view.describe() << "\n" << all_stderr();
    }
  }));
  stop_linked_server(f);
}

// The same collisions with the names on the hot list of a user of A: the last it is told of each
// name (signed on, signed off) is what A shows, round after round, whichever of A's threads for
// the two links tells it last.
TEST_F(GuildLinkedNetworkTest, ANameOfTwoOfAsLinkedServersAtOnceLeavesAHotListOnAAgreeingWithA) {
  LinkedServer f = linked_server_at("127.0.0.4");
  ASSERT_NO_FATAL_FAILURE(start_peer_with_link(&f));
  auto watcher = log_in_to(a, "hotwatch");
  ASSERT_TRUE(watcher) << all_stderr();
  HotListView hot_list;
  const auto watch = [&](const std::vector<std::string>& nicks) {
    for (const std::string& nick : nicks) {
      ASSERT_TRUE(watcher->send(kHotListAdd, nick));
      ASSERT_TRUE(hot_list.read_until(*watcher, [&] { return hot_list.acknowledged.contains(nick); }, kWait))
          << nick << "\n" << all_stderr();
    }
  };
  const auto settle = answer_bound(std::chrono::seconds(10));
  int held = 0;
  ASSERT_NO_FATAL_FAILURE(collide_names_of_e_and_f(f, watch, [&](const std::string& nick, const NameView& view) {
    const bool online = view.seen[0].online;
    held += online ? 1 : 0;
    EXPECT_TRUE(hot_list.read_until(*watcher, [&] { return hot_list.online[nick] == online; }, settle))
        << nick << " told " << (hot_list.online[nick] ? "signed on" : "signed off") << "\n"
        << view.describe() << "\n" << all_stderr();
  }));
  std::printf("names A kept: %d; names the hot list was told signed on: %zu\n", held, hot_list.signed_on.size());
  stop_linked_server(f);
}

// A user of B writes to a user of E by the name B shows it under: E's user reads it from B's
// user's alias, and the answer by that alias reaches B's user from the name B shows E's user by.
TEST_F(GuildLinkedNetworkTest, APeersUserAndAUserOfThePeersLinkMessageEachOther) {
  ASSERT_NO_FATAL_FAILURE(start_peer_with_link());
  auto bob = log_in_to(b, "bob");
  auto dave = log_in_to(c, "dave");
  ASSERT_TRUE(whois_until(*b.observer, "dave", 604, kWait)) << all_stderr();
  ASSERT_TRUE(whois_until(*c.observer, "bob(Bt)", 604, kWait)) << all_stderr();
  ASSERT_TRUE(bob->send(NetworkChecker::kPrivateMessage, "dave hello from the guild"));
  const auto message = [](const LoopbackFrame& f) { return f.type == NetworkChecker::kPrivateMessage; };
  const auto heard = dave->next_matching(message, kWait);
  ASSERT_TRUE(heard) << all_stderr();
  EXPECT_EQ(heard->payload, "bob(Bt) hello from the guild");
  ASSERT_TRUE(dave->send(NetworkChecker::kPrivateMessage, "bob(Bt) hello back"));
  const auto answer = bob->next_matching(message, kWait);
  ASSERT_TRUE(answer) << all_stderr();
  EXPECT_EQ(answer->payload, "dave hello back");
}

// A user logging in on B writes to a user of E in the same instant, the message sent behind the
// login request: A hands it to E only after E was told of the sender's alias, so E's user reads
// it each round (else E drops a message from a name it does not know, and nobody answers).
TEST_F(GuildLinkedNetworkTest, AMessageSentWithItsSendersLoginOnThePeerReachesTheLinkedServer) {
  ASSERT_NO_FATAL_FAILURE(start_peer_with_link());
  auto dave = log_in_to(c, "dave");
  ASSERT_TRUE(whois_until(*b.observer, "dave", 604, kWait)) << all_stderr();
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    const std::string sender = "racer" + std::to_string(round);
    const std::string token = "token" + std::to_string(round);
    LoopbackFrameConnection client(b.ip, b.port());
    ASSERT_TRUE(client.send_together({{2, client_login_payload(sender, NetworkChecker::kUserPassword)},
                                      {NetworkChecker::kPrivateMessage, "dave " + token}}));
    const auto read = dave->next_matching(
        [&](const LoopbackFrame& f) { return f.type == NetworkChecker::kPrivateMessage && f.payload.ends_with(token); },
        kWait);
    ASSERT_TRUE(read) << "round " << round << "\n" << all_stderr();
    EXPECT_EQ(read->payload, sender + "(Bt) " + token);
  }
}

// A user of E writes to a user of B by its alias in the same instant as that user logs in on B,
// over many rounds, the login and the message in either order: the message is answered once.
// Either it is read as sent, or E tells its writer that the user is not online and keeps it as
// an offline message, which stays one on its way to B: the user may read it from the mailbox,
// never as a live message, and finds it there. Each round ends behind a second message to the
// user and the user's answer back, so whatever the first message left on either side has come
// by then.
TEST_F(GuildLinkedNetworkTest, AMessageToAPeersUserLoggingInIsAnsweredOnce) {
  ASSERT_NO_FATAL_FAILURE(start_peer_with_link());
  auto dave = log_in_to(c, "dave");
  ASSERT_TRUE(whois_until(*b.observer, "dave", 604, kWait)) << all_stderr();
  constexpr std::uint16_t kNotice = 404;
  constexpr int kRounds = 30;
  int refusals = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string nick = "late" + std::to_string(round);
    const std::string typed = nick + "(Bt)";
    const std::string token = "token" + std::to_string(round);
    const std::string after = "after" + std::to_string(round);
    const std::string back = "back" + std::to_string(round);
    const bool login_first = round % 2 == 0;
    LoopbackFrameConnection joining(b.ip, b.port());
    const std::string login = client_login_payload(nick, NetworkChecker::kUserPassword);
    ASSERT_TRUE(!login_first || joining.send(2, login));
    ASSERT_TRUE(dave->send(NetworkChecker::kPrivateMessage, typed + " " + token));
    ASSERT_TRUE(login_first || joining.send(2, login));
    std::vector<LoopbackFrame> read;
    std::vector<LoopbackFrame> told;
    const auto keeping = [](std::vector<LoopbackFrame>& kept, auto until) {
      return [&kept, until](const LoopbackFrame& f) {
        kept.push_back(f);
        return until(f);
      };
    };
    const auto private_ending = [](const std::string& word) {
      return [word](const LoopbackFrame& f) { return f.type == NetworkChecker::kPrivateMessage && f.payload.ends_with(word); };
    };
    const std::string where = "round " + std::to_string(round) + "\n";
    ASSERT_TRUE(joining.next_matching(keeping(read, [](const LoopbackFrame& f) { return f.type == 3; }),
                                      login_answer_bound()))
        << where << all_stderr();
    ASSERT_TRUE(whois_until(*c.observer, typed, 604, kWait)) << where << all_stderr();
    ASSERT_TRUE(dave->send(NetworkChecker::kPrivateMessage, typed + " " + after));
    ASSERT_TRUE(joining.next_matching(keeping(read, private_ending(after)), kWait)) << where << all_stderr();
    ASSERT_TRUE(joining.send(NetworkChecker::kPrivateMessage, "dave " + back));
    ASSERT_TRUE(dave->next_matching(keeping(told, private_ending(back)), kWait)) << where << all_stderr();

    const bool refused = std::ranges::any_of(told, [&](const LoopbackFrame& f) {
      return f.type == kNotice && f.payload.find(typed) != std::string::npos;
    });
    // A refused message the login did not hand out waits in the mailbox at B.
    const auto copy_of_token = private_ending(token);
    if (refused && std::ranges::none_of(read, copy_of_token)) {
      constexpr std::uint16_t kReadUnread = 10501;
      ASSERT_TRUE(joining.send(kReadUnread, ""));
      ASSERT_TRUE(joining.next_matching(keeping(read, copy_of_token), kWait))
          << where << "the refused message is in no mailbox\n" << all_stderr();
    }
    int live = 0;
    int from_mailbox = 0;
    for (const LoopbackFrame& f : read) {
      if (f.type != NetworkChecker::kPrivateMessage || !f.payload.ends_with(token)) continue;
      // The mailbox names its writer as B knows it, possibly by its qualified name.
      if (f.payload.starts_with("dave") && f.payload.find(" [msg] ") != std::string::npos) {
        ++from_mailbox;
      } else {
        EXPECT_EQ(f.payload, "dave " + token) << where;
        ++live;
      }
    }
    refusals += refused ? 1 : 0;
    EXPECT_LE(live + from_mailbox, 1) << where << all_stderr();
    EXPECT_NE(live == 1, refused) << where << "read live " << live << " times, refused " << refused << "\n"
                                  << all_stderr();
  }
  std::printf("refused %d of %d\n", refusals, kRounds);
}

TEST_P(GuildLinkedCheckerTest, EveryServerAgreesAfterEveryStep) {
  ASSERT_NO_FATAL_FAILURE(start_peer_with_link());
  check(GetParam(), {{"rega", 0}, {"regb", 1}, {"regx", 0}, {"regx", 1}});
}

INSTANTIATE_TEST_SUITE_P(Seeds, GuildLinkedCheckerTest, ::testing::ValuesIn(network_check_seeds({1, 2})),
                         seed_name);

class GuildLinkedRaceCheckerTest : public GuildLinkedNetworkTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(GuildLinkedRaceCheckerTest, EveryMessageIsAnsweredOnceAndEveryNameHeldOnce) {
  ASSERT_NO_FATAL_FAILURE(start_peer_with_link());
  check<RacingNetworkChecker>(GetParam(), {{"rega", 0}, {"regb", 1}, {"regx", 0}, {"regx", 1}}, kRaceStepsPerSeed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, GuildLinkedRaceCheckerTest, ::testing::ValuesIn(network_check_seeds({1, 2, 3})),
                         seed_name);

}  // namespace guild_network_checker_end_to_end
}  // namespace korvane::end_to_end
