#pragma once
// A checker of a network of real servers: a seeded random schedule of client actions (logins and
// logouts on any server, private messages, messages for registered users who are not online,
// channel joins and lines) interleaved with faults (the middle server killed and started again,
// the same name logged in on both sides while the network is split), and after each step the
// invariants checked on every server that runs:
// - every name of the pool is online on every server exactly while one client holds it, so that
//   one holder per name is what every server says;
// - every registered account is known on every server (whois answers "offline", not "unknown");
// - every private message reaches its receiver exactly once, and a message for a registered user
//   who is not online reaches it once when it next logs in, wherever;
// - a line in the checked channel reaches every member, on every server.
// Each run is named by its seed, which replays it. The model of who is online is kept by the
// checker; where the servers must resolve a name held on both sides of a split, the model takes
// what the sessions show (which one the servers kept) and then checks that every server agrees.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::test_helpers {

struct NetworkCheckFigures {
  int actions = 0;
  int faults = 0;
  int checks = 0;
  int messages = 0;
  int offline_messages = 0;
  int collisions = 0;  // names held on both sides of a split when it healed
  int unchecked_offline = 0;  // messages kept on a server killed before their reader came
};

// The seeds of a run: KORVANE_NETWORK_SEEDS ("7" or "1,2,3") when set, else `fallback`.
inline std::vector<std::uint32_t> network_check_seeds(std::vector<std::uint32_t> fallback) {
  const char* listed = std::getenv("KORVANE_NETWORK_SEEDS");
  if (listed == nullptr || *listed == '\0') return fallback;
  std::vector<std::uint32_t> seeds;
  std::stringstream in(listed);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) seeds.push_back(static_cast<std::uint32_t>(std::stoul(item)));
  }
  return seeds;
}

// The chain A - B - C of LinkedChainFixture under a seeded schedule.
class NetworkChecker {
 public:
  static constexpr std::uint16_t kLogin = 2;
  static constexpr std::uint16_t kLoginAck = 3;
  static constexpr std::uint16_t kPrivateMessage = 205;
  static constexpr std::uint16_t kJoin = 400;
  static constexpr std::uint16_t kPart = 401;
  static constexpr std::uint16_t kChannelText = 402;
  static constexpr std::uint16_t kChannelLine = 403;
  static constexpr std::uint16_t kJoinAck = 405;
  static constexpr std::uint16_t kChannelUsers = 410;
  static constexpr std::uint16_t kChannelUser = 408;
  static constexpr std::uint16_t kChannelUsersEnd = 409;
  static constexpr std::string_view kUserPassword = "user-pass";
  static constexpr std::string_view kChannel = "#checked";
  static constexpr auto kConverge = std::chrono::seconds(30);

  // `servers` in chain order, the middle one the one that is killed; `accounts` the registered
  // names (password kUserPassword), each stored on one server before the links formed.
  NetworkChecker(std::uint32_t seed, std::vector<LinkedServer*> servers, std::vector<std::string> accounts,
                 std::function<void(LinkedServer&)> restart, std::function<std::string()> logs)
      : seed_(seed), random_(seed), servers_(std::move(servers)), accounts_(std::move(accounts)),
        restart_(std::move(restart)), logs_(std::move(logs)) {
    for (int i = 0; i < 5; ++i) pool_.push_back("n" + std::to_string(i));
    for (const auto& account : accounts_) pool_.push_back(account);
  }

  const NetworkCheckFigures& figures() const { return figures_; }

  // `steps` actions, each followed by the invariants; a failure names the seed and the step.
  void run(int steps) {
    for (step_ = 0; step_ < steps && !::testing::Test::HasFatalFailure(); ++step_) {
      const int roll = std::uniform_int_distribution<int>(0, 99)(random_);
      if (roll < 30) {
        log_in_someone();
      } else if (roll < 45) {
        log_out_someone();
      } else if (roll < 65) {
        message_someone();
      } else if (roll < 75) {
        message_someone_offline();
      } else if (roll < 88) {
        channel_step();
      } else if (roll < 95) {
        kill_and_restart_middle(false);
      } else {
        kill_and_restart_middle(true);
      }
      ++figures_.actions;
      if (::testing::Test::HasFatalFailure()) return;
      check_invariants();
    }
  }

 private:
  struct Holder {
    std::size_t server = 0;
    std::unique_ptr<LoopbackFrameConnection> client;
    bool in_channel = false;
  };

  std::string where() const { return "seed " + std::to_string(seed_) + " step " + std::to_string(step_) + ": "; }

  // Each action as it is taken, so that a failing seed's schedule can be read beside its failure.
  void trace(const std::string& action) const { std::printf("%s%s\n", where().c_str(), action.c_str()); }

  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
  }

  bool is_account(const std::string& nick) const { return std::ranges::find(accounts_, nick) != accounts_.end(); }
  std::size_t middle() const { return servers_.size() / 2; }

  std::vector<std::string> online() const {
    std::vector<std::string> names;
    for (const auto& [nick, holder] : holders_) names.push_back(nick);
    return names;
  }
  std::vector<std::string> offline() const {
    std::vector<std::string> names;
    for (const auto& nick : pool_) {
      if (!holders_.contains(nick)) names.push_back(nick);
    }
    return names;
  }

  // A login of `nick` on server `at`, acknowledged; the messages kept for it are then expected.
  void log_in(const std::string& nick, std::size_t at) {
    LinkedServer& server = *servers_[at];
    auto client = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
    ASSERT_TRUE(client->send(kLogin, client_login_payload(nick, kUserPassword))) << where() << nick;
    const auto ack = client->next_matching([](const LoopbackFrame& f) { return f.type == kLoginAck || f.type == 0; }, kConverge);
    ASSERT_TRUE(ack && ack->type == kLoginAck) << where() << nick << " on " << server.ip << " not admitted\n" << logs_();
    trace("login " + nick + " on " + server.ip);
    Holder holder{at, std::move(client), false};
    // What was kept for it arrives with the login, in whatever order the server lists it; a
    // message that a killed server may never have received is not required from that server
    // (linked servers exchange no offline messages when they link again), and stays expected
    // elsewhere when it does not come.
    std::set<std::string> waiting;
    std::set<std::string> optional;
    for (const auto& token : kept_for_[nick]) {
      (maybe_missing_on_[token].contains(at) ? optional : waiting).insert(token);
    }
    const auto deadline = std::chrono::steady_clock::now() + kConverge;
    while (!waiting.empty()) {
      const auto frame = holder.client->next_matching([](const LoopbackFrame& f) { return f.type == kPrivateMessage; },
                                                      deadline - std::chrono::steady_clock::now());
      if (!frame) break;
      const auto space = frame->payload.rfind(' ');
      const std::string token = space == std::string::npos ? std::string() : frame->payload.substr(space + 1);
      if (waiting.erase(token) == 1 || optional.erase(token) == 1) {
        delivered_tokens_[nick].insert(token);
      } else if (delivered_tokens_[nick].contains(token)) {
        ADD_FAILURE() << where() << nick << " read " << token << " twice\n" << logs_();
      }
    }
    for (const auto& token : waiting) {
      ADD_FAILURE() << where() << "the message " << token << " kept for " << nick << " never came\n" << logs_();
    }
    std::erase_if(kept_for_[nick], [&](const std::string& token) { return !optional.contains(token); });
    if (kept_for_[nick].empty()) kept_for_.erase(nick);
    holders_[nick] = std::move(holder);
  }

  void log_in_someone() {
    const auto names = offline();
    if (names.empty()) return;
    log_in(pick(names), std::uniform_int_distribution<std::size_t>(0, servers_.size() - 1)(random_));
  }

  void log_out_someone() {
    const auto names = online();
    if (names.empty()) return;
    const std::string nick = pick(names);
    trace("logout " + nick);
    holders_.erase(nick);
  }

  // A private message between two online users: the receiver reads it once.
  void message_someone() {
    const auto names = online();
    if (names.size() < 2) return;
    const std::string from = pick(names);
    std::string to = pick(names);
    if (to == from) return;
    const std::string token = "m" + std::to_string(seed_) + "x" + std::to_string(step_);
    trace("message " + token + " from " + from + " to " + to);
    ASSERT_TRUE(holders_[from].client->send(kPrivateMessage, to + " " + token));
    const auto got = holders_[to].client->next_matching(
        [&](const LoopbackFrame& f) { return f.type == kPrivateMessage && f.payload == from + " " + token; }, kConverge);
    ASSERT_TRUE(got) << where() << from << " to " << to << ": the message never came\n" << logs_();
    sent_[to].insert(token);
    ++figures_.messages;
  }

  // A message for a registered user who is not online, written on any server: it arrives when
  // the user logs in, wherever.
  void message_someone_offline() {
    const auto names = online();
    std::vector<std::string> away;
    for (const auto& account : accounts_) {
      if (!holders_.contains(account)) away.push_back(account);
    }
    if (names.empty() || away.empty()) return;
    const std::string from = pick(names);
    const std::string to = pick(away);
    const std::string token = "o" + std::to_string(seed_) + "x" + std::to_string(step_);
    trace("offline message " + token + " from " + from + " on " + servers_[holders_[from].server]->ip + " to " + to);
    ASSERT_TRUE(holders_[from].client->send(kPrivateMessage, to + " " + token));
    kept_for_[to].push_back(token);
    kept_on_[token] = holders_[from].server;
    ++figures_.offline_messages;
  }

  // A join of the checked channel, or a line in it that every member reads once.
  void channel_step() {
    const auto names = online();
    if (names.empty()) return;
    const std::string nick = pick(names);
    Holder& holder = holders_[nick];
    if (!holder.in_channel) {
      ASSERT_TRUE(holder.client->send(kJoin, std::string(kChannel)));
      const auto joined = holder.client->next_matching([](const LoopbackFrame& f) { return f.type == kJoinAck; }, kConverge);
      ASSERT_TRUE(joined) << where() << nick << " could not join " << kChannel << "\n" << logs_();
      holder.in_channel = true;
      return;
    }
    const std::string token = "c" + std::to_string(seed_) + "x" + std::to_string(step_);
    ASSERT_TRUE(holder.client->send(kChannelText, std::string(kChannel) + " " + token));
    for (auto& [member, other] : holders_) {
      if (!other.in_channel) continue;
      const auto line = other.client->next_matching(
          [&](const LoopbackFrame& f) { return f.type == kChannelLine && f.payload.ends_with(" " + token); }, kConverge);
      EXPECT_TRUE(line) << where() << member << " never read " << nick << "'s line\n" << logs_();
    }
  }

  // The middle server killed: its users are gone and the two sides split. With `same_name`, one
  // name is then logged in on both sides. The server is started again and the invariants say
  // whether the network agreed on one holder.
  void kill_and_restart_middle(bool same_name) {
    ++figures_.faults;
    LinkedServer& killed = *servers_[middle()];
    trace(std::string("kill -9 of ") + killed.ip + (same_name ? ", one name logged in on both sides" : ""));
    killed.process->signal(SIGKILL);
    (void)killed.process->finish_within(std::chrono::milliseconds(30000));
    for (auto it = holders_.begin(); it != holders_.end();) {
      it = it->second.server == middle() ? holders_.erase(it) : std::next(it);
    }
    // A message kept on the killed server may have died with it before it reached the others:
    // it is no longer expected (and not counted as a second delivery if it comes).
    for (auto& [reader, tokens] : kept_for_) {
      std::erase_if(tokens, [&](const std::string& token) {
        const bool lost = kept_on_[token] == middle();
        if (lost) ++figures_.unchecked_offline;
        return lost;
      });
      // One written elsewhere may not have reached the killed server before it died.
      for (const auto& token : tokens) maybe_missing_on_[token].insert(middle());
    }
    killed.observer.reset();
    killed.process.reset();
    // Both sides have let the middle go before anything else happens on them.
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      if (i == middle()) continue;
      for (const auto& [nick, holder] : holders_) {
        if (holder.server != i && !whois_not_online_until(*servers_[i]->observer, nick, kConverge)) {
          ADD_FAILURE() << where() << servers_[i]->ip << " still shows " << nick << " after the split\n" << logs_();
        }
      }
    }
    if (same_name) {
      const auto names = offline();
      std::vector<std::string> unregistered;
      for (const auto& nick : names) {
        if (!is_account(nick)) unregistered.push_back(nick);
      }
      if (!unregistered.empty()) {
        const std::string nick = pick(unregistered);
        ASSERT_NO_FATAL_FAILURE(log_in(nick, 0));
        twin_ = std::move(holders_[nick]);
        holders_.erase(nick);
        ASSERT_NO_FATAL_FAILURE(log_in(nick, servers_.size() - 1));
        twin_name_ = nick;
      }
    }
    ASSERT_NO_FATAL_FAILURE(restart_(killed));
    if (twin_name_) settle_twins();
  }

  // After the heal, the name held on both sides: whichever sessions the servers kept. A session
  // the collision ends is closed; once one is, the other is given a moment more to close too.
  void settle_twins() {
    const std::string nick = *twin_name_;
    twin_name_.reset();
    Holder first = std::move(*twin_);
    twin_.reset();
    Holder second = std::move(holders_[nick]);
    holders_.erase(nick);
    bool first_closed = false;
    bool second_closed = false;
    const auto deadline = std::chrono::steady_clock::now() + kConverge;
    while (!first_closed && !second_closed && std::chrono::steady_clock::now() < deadline) {
      first_closed = first.client->closed_within(std::chrono::milliseconds(100));
      second_closed = second.client->closed_within(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(first_closed || second_closed) << where() << nick << " is held on both sides after the heal\n" << logs_();
    if (!first_closed) first_closed = first.client->closed_within(std::chrono::seconds(2));
    if (!second_closed) second_closed = second.client->closed_within(std::chrono::seconds(2));
    ++figures_.collisions;
    if (!first_closed) holders_[nick] = std::move(first);
    if (!second_closed) holders_[nick] = std::move(second);
  }

  // The invariants on every running server, each waited for within the bound.
  void check_invariants() {
    ++figures_.checks;
    for (LinkedServer* server : servers_) {
      if (!server->process) continue;
      for (const auto& nick : pool_) {
        const bool held = holders_.contains(nick);
        if (held) {
          EXPECT_TRUE(whois_until(*server->observer, nick, 604, kConverge))
              << where() << server->ip << " does not show " << nick << " online\n" << logs_();
        } else if (is_account(nick)) {
          // A registered account that is not online: known, so whois says it is offline.
          EXPECT_TRUE(whois_until(*server->observer, nick, 605, kConverge))
              << where() << server->ip << " does not know the account " << nick << "\n" << logs_();
        } else {
          EXPECT_TRUE(whois_not_online_until(*server->observer, nick, kConverge))
              << where() << server->ip << " still shows " << nick << " online\n" << logs_();
        }
      }
    }
    // No message arrived twice: what each receiver read since is only new tokens.
    for (auto& [nick, holder] : holders_) {
      while (auto frame = holder.client->next(std::chrono::milliseconds(0))) {
        if (frame->type != kPrivateMessage) continue;
        const auto space = frame->payload.rfind(' ');
        const std::string token = space == std::string::npos ? std::string() : frame->payload.substr(space + 1);
        if (sent_[nick].contains(token) || delivered_tokens_[nick].contains(token)) {
          ADD_FAILURE() << where() << nick << " read " << token << " twice\n" << logs_();
        }
      }
    }
  }

  std::uint32_t seed_;
  std::mt19937 random_;
  std::vector<LinkedServer*> servers_;
  std::vector<std::string> accounts_;
  std::function<void(LinkedServer&)> restart_;
  std::function<std::string()> logs_;
  std::vector<std::string> pool_;
  std::map<std::string, Holder> holders_;
  std::map<std::string, std::vector<std::string>> kept_for_;  // offline messages not yet read
  std::map<std::string, std::size_t> kept_on_;                // the server each was written on
  std::map<std::string, std::set<std::size_t>> maybe_missing_on_;  // killed while it was on its way
  std::map<std::string, std::set<std::string>> sent_;        // private messages read, by receiver
  std::map<std::string, std::set<std::string>> delivered_tokens_;
  std::optional<Holder> twin_;
  std::optional<std::string> twin_name_;
  NetworkCheckFigures figures_;
  int step_ = 0;
};

}  // namespace korvane::test_helpers
