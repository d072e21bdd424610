#pragma once
// A checker of a network of real servers: a seeded random schedule of client actions (logins and
// logouts on any server, private messages, messages for registered users who are not online,
// channel joins and lines, registrations by an operator, shared files added and removed)
// interleaved with faults (any server killed and started again, a link disabled and enabled
// again, the same name logged in on both sides while linked servers are split), and after each
// step the invariants checked on every server that runs:
// - every name of the pool is online on every server exactly while one client holds it, under
//   the name that server shows it by (its own across server links, qualified across the guild
//   where it is not free), so that one holder per name is what every server says;
// - every registered account is known on every server that shares it (whois answers "offline",
//   not "unknown"), and on no guild peer that does not;
// - every private message reaches its receiver exactly once, from the name its server shows the
//   sender by, and a message for a registered user who is not online reaches it once when it
//   next logs in on a server that keeps it (wherever across server links; across the guild it is
//   kept by the peer that holds the account, addressed by the qualified name);
// - a line in the checked channel reaches every member, and every server lists the members the
//   channel has across the network, each under the name that server shows it by;
// - at the run's last quiet point, where `check_totals`, every server counts the network's users
//   (and, where `check_file_totals`, its shared files) as the model does, within one period of
//   the linked servers' reports of their figures to each other.
// Each run is named by its seed, which replays it (network_race_checker.hpp adds a race mode).
// Where the servers must resolve a name held on both sides of a split, the model takes what the
// sessions show (which one the servers kept) and then checks that every server agrees.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/server_process.hpp"
#include "linked/linked_whois.hpp"
#include "linked/network_invariants.hpp"
#include "linked/network_model.hpp"
#include "linked/network_schedule.hpp"
#include "linked/network_topology.hpp"

namespace korvane::test_helpers {

class NetworkChecker {
 public:
  static constexpr std::uint16_t kLogin = 2;
  static constexpr std::uint16_t kLoginAck = 3;
  static constexpr std::uint16_t kAddFile = 100;
  static constexpr std::uint16_t kRemoveFile = 102;
  static constexpr std::uint16_t kPrivateMessage = 205;
  static constexpr std::uint16_t kJoin = 400;
  static constexpr std::uint16_t kChannelText = 402;
  static constexpr std::uint16_t kChannelLine = 403;
  static constexpr std::uint16_t kJoinAck = 405;
  static constexpr std::uint16_t kRegister = 10200;
  static constexpr std::string_view kUserPassword = "user-pass";
  static constexpr std::string_view kChannel = "#checked";
  static constexpr auto kConverge = std::chrono::seconds(30);

  // `accounts` the registered names (password kUserPassword), each with the server it was stored
  // on before the joins formed (a name may be stored on several); the servers linked with that
  // one know it too. Every server's observer is an operator that may register accounts.
  NetworkChecker(std::uint32_t seed, NetworkTopology topology,
                 const std::vector<std::pair<std::string, std::size_t>>& accounts)
      : seed_(seed), random_(seed), topology_(std::move(topology)), servers_(topology_.servers) {
    for (int i = 0; i < 5; ++i) model_.pool.push_back("n" + std::to_string(i));
    for (const auto& [account, home] : accounts) {
      if (!model_.is_account(account)) model_.pool.push_back(account);
      model_.accounts[account].merge(linked_with(topology_, home));
    }
  }

  virtual ~NetworkChecker() = default;

  const NetworkCheckFigures& figures() const { return figures_; }

  // Whether every server's user total is checked at the end (networks of server links: guild
  // peers do not add each other's figures to their totals), whether its file total is as well,
  // and the bound of that check: a linked server's figures reach the others with its report,
  // once a minute, and a margin scaled to the server under test.
  bool check_totals = false;
  bool check_file_totals = false;
  std::chrono::seconds totals_within =
      std::chrono::seconds(60) + std::chrono::duration_cast<std::chrono::seconds>(answer_bound(std::chrono::seconds(20)));

  // `steps` actions, each followed by the invariants; a failure names the seed and the step.
  void run(int steps) {
    for (step_ = 0; step_ < steps && !::testing::Test::HasFatalFailure(); ++step_) {
      take_step();
      ++figures_.actions;
      if (::testing::Test::HasFatalFailure()) return;
      check_invariants();
    }
    if (check_totals && !::testing::Test::HasFatalFailure()) check_network_totals();
  }

 protected:
  // One step of the schedule, drawn from the seed.
  virtual void take_step() { take(draw_network_step(random_)); }

  void take(NetworkStep step) {
    switch (step) {
      case NetworkStep::log_in: log_in_someone(); break;
      case NetworkStep::log_out: log_out_someone(); break;
      case NetworkStep::message: message_someone(); break;
      case NetworkStep::offline_message: message_someone_offline(); break;
      case NetworkStep::channel: channel_step(); break;
      case NetworkStep::registration: register_someone(); break;
      case NetworkStep::share_change: change_shares(); break;
      case NetworkStep::kill_and_restart: kill_and_restart(false); break;
      case NetworkStep::kill_and_restart_twins: kill_and_restart(true); break;
      case NetworkStep::link_toggle: disable_and_enable_link(false); break;
      case NetworkStep::link_toggle_twins: disable_and_enable_link(true); break;
    }
  }

  // A frame other than a private message that a user's client received since the last check.
  virtual void late_frame(const std::string& /*nick*/, const LoopbackFrame& /*frame*/) {}
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::string where() const { return "seed " + std::to_string(seed_) + " step " + std::to_string(step_) + ": "; }
  std::string logs() const { return topology_.logs(); }
  std::string token(char kind) const { return kind + std::to_string(seed_) + "x" + std::to_string(step_); }

  // Each action as it is taken, so that a failing seed's schedule can be read beside its failure.
  void trace(const std::string& action) const { std::printf("%s%s\n", where().c_str(), action.c_str()); }

  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
  }
  std::size_t pick_index(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

  // The name under which server `viewer` shows `nick`, held on server `holder`.
  std::string seen(const std::string& nick, std::size_t holder, std::size_t viewer) const {
    return seen_as(topology_, nick, holder, viewer, model_.knows_account(nick, viewer));
  }

  // A login of `nick` on server `at`, acknowledged; the messages kept for it are then expected.
  void log_in(const std::string& nick, std::size_t at) {
    auto client = std::make_unique<LoopbackFrameConnection>(servers_[at]->ip, servers_[at]->port());
    ASSERT_TRUE(client->send(kLogin, client_login_payload(nick, kUserPassword))) << where() << nick;
    ASSERT_NO_FATAL_FAILURE(finish_login(nick, at, std::move(client)));
  }

  // The rest of a login whose request `client` has sent: its acknowledgement and what was kept
  // for the name; then the name is held there.
  void finish_login(const std::string& nick, std::size_t at, std::unique_ptr<LoopbackFrameConnection> client) {
    LinkedServer& server = *servers_[at];
    const auto ack = client->next_matching([](const LoopbackFrame& f) { return f.type == kLoginAck || f.type == 0; }, kConverge);
    ASSERT_TRUE(ack && ack->type == kLoginAck) << where() << nick << " on " << server.ip << " not admitted\n" << logs();
    trace("login " + nick + " on " + server.ip);
    NetworkHolder holder{at, std::move(client), false, {}};
    // What was kept for it where it logs in arrives with the login, in whatever order the server
    // lists it.
    auto [waiting, optional, elsewhere] = model_.kept_at_login(nick, at);
    const auto deadline = std::chrono::steady_clock::now() + kConverge;
    while (!waiting.empty()) {
      const auto frame = holder.client->next_matching([](const LoopbackFrame& f) { return f.type == kPrivateMessage; },
                                                      deadline - std::chrono::steady_clock::now());
      if (!frame) break;
      const std::string read = token_of(*frame);
      if (waiting.erase(read) == 1 || optional.erase(read) == 1) {
        model_.delivered_tokens[nick].insert(read);
      } else if (model_.delivered_tokens[nick].contains(read)) {
        ADD_FAILURE() << where() << nick << " read " << read << " twice\n" << logs();
      }
    }
    for (const auto& kept : waiting) {
      ADD_FAILURE() << where() << "the message " << kept << " kept for " << nick << " never came\n" << logs();
    }
    std::erase_if(model_.kept_for[nick],
                  [&](const std::string& kept) { return !optional.contains(kept) && !elsewhere.contains(kept); });
    if (model_.kept_for[nick].empty()) model_.kept_for.erase(nick);
    model_.may_come_late[nick] = std::move(optional);
    // Such a message may come while a later step waits for something else of this client's.
    holder.client->on_skipped([this, nick](const LoopbackFrame& f) {
      if (f.type == kPrivateMessage) (void)model_.read_late(nick, token_of(f));
    });
    model_.holders[nick] = std::move(holder);
  }

  void log_in_someone() {
    const auto names = model_.free_to_log_in();
    if (names.empty()) return;
    log_in(pick(names), pick_index(servers_.size()));
  }

  void log_out_someone() {
    const auto names = model_.online();
    if (names.empty()) return;
    const std::string nick = pick(names);
    trace("logout " + nick);
    model_.holders.erase(nick);
  }

  // A private message between two online users, each addressing the other by the name its own
  // server shows: the receiver reads it once.
  void message_someone() {
    const auto names = model_.online();
    if (names.size() < 2) return;
    const std::string from = pick(names);
    std::string to = pick(names);
    if (to == from) return;
    const std::size_t from_at = model_.holders[from].server;
    const std::size_t to_at = model_.holders[to].server;
    const std::string typed = seen(to, to_at, from_at);
    const std::string sender = seen(from, from_at, to_at);
    const std::string sent = token('m');
    trace("message " + sent + " from " + from + " to " + typed + ", read from " + sender);
    ASSERT_TRUE(model_.holders[from].client->send(kPrivateMessage, typed + " " + sent));
    const auto got = model_.holders[to].client->next_matching(
        [&](const LoopbackFrame& f) { return f.type == kPrivateMessage && f.payload == sender + " " + sent; },
        kConverge);
    ASSERT_TRUE(got) << where() << from << " to " << to << ": the message never came\n" << logs();
    model_.sent[to].insert(sent);
    ++figures_.messages;
  }

  // A message for a registered user who is not online, written on any server: kept there when
  // its account is known there, and handed out when the user logs in on a server that shares the
  // account. Otherwise, from a guild peer, addressed by the name qualified with the peer that
  // holds the account, which keeps it for a login there; lost if either server dies first.
  void message_someone_offline() {
    const auto names = model_.online();
    std::vector<std::string> away;
    // In the order the accounts were made, as a seed's schedule has always drawn them.
    for (const auto& nick : model_.pool) {
      if (model_.is_account(nick) && !model_.holders.contains(nick)) away.push_back(nick);
    }
    if (names.empty() || away.empty()) return;
    const std::string from = pick(names);
    const std::string to = pick(away);
    const std::size_t at = model_.holders[from].server;
    std::string typed = to;
    std::set<std::size_t> keepers{at};
    std::set<std::size_t> handed_out = linked_with(topology_, at);
    if (!model_.knows_account(to, at)) {
      const auto peer = std::ranges::find_if(topology_.links, [&](const NetworkLink& l) {
        return l.join == NetworkJoin::guild && (l.dialer == at || l.dialed == at) &&
               model_.knows_account(to, l.dialer == at ? l.dialed : l.dialer);
      });
      if (peer == topology_.links.end()) return;
      const std::size_t holder = peer->dialer == at ? peer->dialed : peer->dialer;
      typed = to + "(" + topology_.abbreviations[holder] + ")";
      keepers.insert(holder);
      // Kept where the guild handed it over, not passed on to that peer's links.
      handed_out = {holder};
    }
    std::erase_if(handed_out, [&](std::size_t server) { return !model_.knows_account(to, server); });
    const std::string kept = token('o');
    trace("offline message " + kept + " from " + from + " on " + servers_[at]->ip + " to " + typed);
    ASSERT_TRUE(model_.holders[from].client->send(kPrivateMessage, typed + " " + kept));
    model_.kept_for[to].push_back(kept);
    model_.kept_on[kept] = std::move(keepers);
    model_.handed_out_on[kept] = handed_out;
    ++figures_.offline_messages;
    // A login elsewhere right after must find the copy there: one two links away may otherwise
    // still be on its way, and the login would leave it for the next.
    const auto linked = linked_with(topology_, at);
    std::erase_if(handed_out, [&](std::size_t server) { return server == at || !linked.contains(server); });
    ASSERT_NO_FATAL_FAILURE(wait_for_copies(from, at, handed_out));
  }

  // Once `from` (on server `at`) has written a message that the links copy to `servers`, a
  // message of its to the observer of each: the links pass one user's messages on in the order
  // written and store a copy before passing on what follows it, so once an observer reads its
  // marker, the copy is stored on that server.
  void wait_for_copies(const std::string& from, std::size_t at, const std::set<std::size_t>& servers) {
    for (const std::size_t copy : servers) {
      const LinkedServer& holding = *servers_[copy];
      const std::string marker = token('k') + "s" + std::to_string(copy);
      ASSERT_TRUE(model_.holders[from].client->send(kPrivateMessage, seen(holding.observer_name, copy, at) + " " + marker));
      ASSERT_TRUE(holding.observer->next_matching(
          [&](const LoopbackFrame& f) { return f.type == kPrivateMessage && token_of(f) == marker; }, kConverge))
          << where() << holding.ip << " never heard " << marker << "\n" << logs();
    }
  }

  // A join of the checked channel, or a line in it that every member reads once.
  void channel_step() {
    const auto names = model_.online();
    if (names.empty()) return;
    const std::string nick = pick(names);
    NetworkHolder& holder = model_.holders[nick];
    if (!holder.in_channel) {
      trace("join " + nick);
      ASSERT_TRUE(holder.client->send(kJoin, std::string(kChannel)));
      const auto joined = holder.client->next_matching([](const LoopbackFrame& f) { return f.type == kJoinAck; }, kConverge);
      ASSERT_TRUE(joined) << where() << nick << " could not join " << kChannel << "\n" << logs();
      holder.in_channel = true;
      return;
    }
    const std::string line = token('c');
    ASSERT_TRUE(holder.client->send(kChannelText, std::string(kChannel) + " " + line));
    for (auto& [member, other] : model_.holders) {
      if (!other.in_channel) continue;
      const auto read = other.client->next_matching(
          [&](const LoopbackFrame& f) { return f.type == kChannelLine && f.payload.ends_with(" " + line); }, kConverge);
      EXPECT_TRUE(read) << where() << member << " never read " << nick << "'s line\n" << logs();
    }
  }

  // A new account registered by the operator of any server, with the pool's password: from now
  // on a name of the pool, known on every server linked with that one.
  void register_someone() {
    const std::size_t at = pick_index(servers_.size());
    const std::string nick = token('r');
    trace("registration of " + nick + " on " + servers_[at]->ip);
    ASSERT_TRUE(servers_[at]->observer->send(kRegister, nick + " " + std::string(kUserPassword) + " nomail 1"));
    model_.accounts[nick] = linked_with(topology_, at);
    model_.pool.push_back(nick);
    ++figures_.registrations;
  }

  // A file added to an online user's shares, or one of them removed.
  void change_shares() {
    const auto names = model_.online();
    if (names.empty()) return;
    const std::string nick = pick(names);
    NetworkHolder& holder = model_.holders[nick];
    if (!holder.files.empty() && pick_index(2) == 0) {
      const std::string path = holder.files.back();
      trace(nick + " removes " + path);
      ASSERT_TRUE(holder.client->send(kRemoveFile, path));
      holder.files.pop_back();
    } else {
      const std::string path = "C:\\shared\\" + token('f') + ".mp3";
      trace(nick + " adds " + path);
      ASSERT_TRUE(holder.client->send(kAddFile, "\"" + path + "\" 0123456789abcdef 5000000 128 44100 200"));
      holder.files.push_back(path);
    }
    ++figures_.share_changes;
  }

  // Any server killed: its users are gone, and where it stood between others the network splits.
  // With `twins`, one name is then logged in on both sides of the split. The server is started
  // again and the invariants say whether the network agreed on one holder.
  void kill_and_restart(bool twins) {
    const std::size_t at = pick_index(servers_.size());
    ASSERT_NO_FATAL_FAILURE(kill_server(at, twins));
    ASSERT_NO_FATAL_FAILURE(topology_.restart(at));
    if (model_.twin_name) settle_twins();
  }

  // The server `at` killed and every other that runs let go of the users it no longer reaches.
  void kill_server(std::size_t at, bool twins) {
    ++figures_.faults;
    LinkedServer& killed = *servers_[at];
    trace(std::string("kill -9 of ") + killed.ip + (twins ? ", one name logged in on both sides if split" : ""));
    killed.process->signal(SIGKILL);
    (void)killed.process->finish_within(std::chrono::milliseconds(30000));
    std::vector<std::string> gone;  // the users of the killed server
    for (const auto& [nick, holder] : model_.holders) {
      if (holder.server == at) gone.push_back(nick);
    }
    model_.drop_holders_on(at);
    // A message kept on the killed server may have died with it before it reached the others:
    // it is no longer expected (and not counted as a second delivery if it comes).
    for (auto& [reader, tokens] : model_.kept_for) {
      std::erase_if(tokens, [&](const std::string& kept) {
        const bool lost = model_.kept_on[kept].contains(at);
        if (lost) ++figures_.unchecked_offline;
        return lost;
      });
      // One written elsewhere may not have reached the killed server before it died.
      for (const auto& kept : tokens) model_.maybe_missing_on[kept].insert(at);
    }
    killed.observer.reset();
    killed.process.reset();
    ASSERT_NO_FATAL_FAILURE(split(network_parts(topology_, at, kNone), twins, KilledUsers{at, gone}));
  }

  // A link disabled on its dialling side and enabled again: the network splits in two and heals.
  void disable_and_enable_link(bool twins) {
    ++figures_.faults;
    ++figures_.link_toggles;
    const std::size_t link = pick_index(topology_.links.size());
    const NetworkLink& ends = topology_.links[link];
    trace("link " + servers_[ends.dialer]->ip + " to " + servers_[ends.dialed]->ip + " disabled" +
          (twins ? ", one name logged in on both sides" : ""));
    ASSERT_NO_FATAL_FAILURE(topology_.set_link_enabled(link, false));
    ASSERT_NO_FATAL_FAILURE(split(network_parts(topology_, kNone, link), twins));
    trace("link enabled again");
    ASSERT_NO_FATAL_FAILURE(topology_.set_link_enabled(link, true));
    if (model_.twin_name) settle_twins();
  }

  // The users a killed server held, no longer among the model's holders.
  struct KilledUsers {
    std::size_t server = kNone;
    std::vector<std::string> nicks;
  };

  // Every running server has let go of the users it no longer reaches (`reach` says which
  // servers each reaches), those of a killed server among them, before any of their names is
  // logged in again; with `twins`, one unregistered name is then logged in on two linked
  // servers that no longer reach each other (guild peers each keep a user of that name).
  void split(const std::vector<std::set<std::size_t>>& reach, bool twins) { split(reach, twins, KilledUsers{}); }
  void split(const std::vector<std::set<std::size_t>>& reach, bool twins, const KilledUsers& killed) {
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      if (!servers_[i]->process) continue;
      const auto let_go = [&](const std::string& nick, std::size_t holder) {
        const std::string name = seen(nick, holder, i);
        if (!whois_not_online_until(*servers_[i]->observer, name, kConverge)) {
          ADD_FAILURE() << where() << servers_[i]->ip << " still shows " << name << " after the split\n" << logs();
        }
      };
      for (const auto& [nick, holder] : model_.holders) {
        if (!reach[i].contains(holder.server)) let_go(nick, holder.server);
      }
      for (const std::string& nick : killed.nicks) let_go(nick, killed.server);
    }
    if (!twins) return;
    std::optional<std::pair<std::size_t, std::size_t>> apart;
    for (std::size_t i = 0; i < servers_.size() && !apart; ++i) {
      const auto linked = linked_with(topology_, i);
      for (std::size_t j = i + 1; j < servers_.size() && !apart; ++j) {
        if (servers_[i]->process && servers_[j]->process && !reach[i].contains(j) && linked.contains(j)) apart = {i, j};
      }
    }
    const auto unregistered = model_.unregistered_free_to_log_in();
    if (!apart || unregistered.empty()) return;
    const std::string nick = pick(unregistered);
    ASSERT_NO_FATAL_FAILURE(log_in(nick, apart->first));
    model_.twin = std::move(model_.holders[nick]);
    model_.holders.erase(nick);
    ASSERT_NO_FATAL_FAILURE(log_in(nick, apart->second));
    model_.twin_name = nick;
  }

  // After the heal, the name held on both sides: whichever sessions the servers kept. A session
  // the collision ends is closed; once one is, the other is given a moment more to close too.
  void settle_twins() {
    const std::string nick = *model_.twin_name;
    model_.twin_name.reset();
    NetworkHolder first = std::move(*model_.twin);
    model_.twin.reset();
    NetworkHolder second = std::move(model_.holders[nick]);
    model_.holders.erase(nick);
    bool first_closed = false;
    bool second_closed = false;
    const auto deadline = std::chrono::steady_clock::now() + kConverge;
    while (!first_closed && !second_closed && std::chrono::steady_clock::now() < deadline) {
      first_closed = first.client->closed_within(std::chrono::milliseconds(100));
      second_closed = second.client->closed_within(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(first_closed || second_closed) << where() << nick << " is held on both sides after the heal\n" << logs();
    if (!first_closed) first_closed = first.client->closed_within(std::chrono::seconds(2));
    if (!second_closed) second_closed = second.client->closed_within(std::chrono::seconds(2));
    ++figures_.collisions;
    model_.collided[nick] = std::chrono::steady_clock::now();
    if (!first_closed) model_.holders[nick] = std::move(first);
    if (!second_closed) model_.holders[nick] = std::move(second);
  }

  // The invariants on every running server, each waited for within the bound.
  void check_invariants() {
    ++figures_.checks;
    for (std::size_t at = 0; at < servers_.size(); ++at) {
      LinkedServer* server = servers_[at];
      if (!server->process) continue;
      std::set<std::string> members;
      for (const auto& nick : model_.channel_members()) members.insert(seen(nick, model_.holders[nick].server, at));
      for (const auto& nick : model_.pool) {
        const auto held = model_.holders.find(nick);
        const std::string name = held == model_.holders.end() ? nick : seen(nick, held->second.server, at);
        if (held != model_.holders.end()) {
          EXPECT_TRUE(whois_until(*server->observer, name, 604, converge_))
              << where() << server->ip << " does not show " << name << " online\n" << logs();
          // Shown qualified: the name alone is no user here.
          EXPECT_TRUE(name == nick || whois_not_online_until(*server->observer, nick, converge_))
              << where() << server->ip << " shows " << nick << " online beside " << name << "\n" << logs();
        } else if (model_.knows_account(nick, at)) {
          // A registered account that is not online: known, so whois says it is offline.
          EXPECT_TRUE(whois_until(*server->observer, nick, 605, converge_))
              << where() << server->ip << " does not know the account " << nick << "\n" << logs();
        } else {
          EXPECT_TRUE(whois_not_online_until(*server->observer, nick, converge_))
              << where() << server->ip << " still shows " << nick << " online\n" << logs();
        }
      }
      const AgreementAnswer listed = channel_members_until(*server->observer, std::string(kChannel), members, converge_);
      EXPECT_TRUE(listed.agrees) << where() << server->ip << " lists " << kChannel << " as [" << listed.last << "], not "
                                 << ::testing::PrintToString(members) << "\n" << logs();
    }
    // No message arrived twice: what each receiver read since is only new tokens.
    for (auto& [nick, holder] : model_.holders) {
      while (auto frame = holder.client->next(std::chrono::milliseconds(0))) {
        if (frame->type != kPrivateMessage) {
          late_frame(nick, *frame);
          continue;
        }
        const std::string read = token_of(*frame);
        if (model_.read_late(nick, read)) continue;
        if (model_.sent[nick].contains(read) || model_.delivered_tokens[nick].contains(read)) {
          ADD_FAILURE() << where() << nick << " read " << read << " twice\n" << logs();
        } else if (model_.refused.contains(read) && frame->payload.find(" [msg] ") == std::string::npos) {
          // A refused message may still be stored and handed out at a login, but never delivered.
          ADD_FAILURE() << where() << nick << " read " << read << " after its sender was told it was not\n" << logs();
        }
      }
    }
  }

  // At the run's last quiet point, the totals every server counts: the users of the pool and
  // each running server's observer and its console's own user, within one push period (the
  // linked servers' figures arrive with their pushes).
  void check_network_totals() {
    std::int64_t running = 0;
    for (LinkedServer* server : servers_) running += server->process ? 1 : 0;
    const auto users = static_cast<std::int64_t>(model_.holders.size()) + 2 * running;
    const auto files = check_file_totals ? std::optional(static_cast<std::int64_t>(model_.shared_files())) : std::nullopt;
    for (LinkedServer* server : servers_) {
      if (!server->process) continue;
      const AgreementAnswer totals = network_totals_until(*server->observer, users, files, totals_within);
      EXPECT_TRUE(totals.agrees) << where() << server->ip << " counts \"" << totals.last << "\", not " << users
                                 << " users and " << model_.shared_files() << " files\n" << logs();
    }
  }

  // The bound within which every server must show what the model holds after a step.
  std::chrono::steady_clock::duration converge_ = kConverge;

  std::uint32_t seed_;
  std::mt19937 random_;
  NetworkTopology topology_;
  std::vector<LinkedServer*>& servers_;
  NetworkModel model_;
  NetworkCheckFigures figures_;
  int step_ = 0;
};

}  // namespace korvane::test_helpers
