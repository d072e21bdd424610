#pragma once
// Race action: one account's level changed on two linked servers in the same instant.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linked/linked_whois.hpp"
#include "linked/races/message_with_login.hpp"
#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// A fresh account registered by the operator of `at` with the pool's password, known (its 605)
// on every server linked with that one; none, with a failure, when one never shows it. It stays
// out of the pool: the races change it.
inline std::optional<std::string> register_raced_account(RacingNetworkChecker& c, std::size_t at, char prefix) {
  const std::string nick = c.token(prefix);
  if (!c.servers_[at]->observer->send(c.kRegister, nick + " " + std::string(c.kUserPassword) + " nomail 1")) {
    return std::nullopt;
  }
  for (const std::size_t each : linked_with(c.topology_, at)) {
    if (!whois_until(*c.servers_[each]->observer, nick, 605, c.kConverge)) {
      ADD_FAILURE() << c.where() << c.servers_[each]->ip << " never knew the account " << nick << "\n" << c.logs();
      return std::nullopt;
    }
  }
  return nick;
}

// The level name a server's operator reads for an account that is not online; empty without an
// answer.
inline std::string raced_level(RacingNetworkChecker& c, std::size_t at, const std::string& nick) {
  const auto answer = whois_until(*c.servers_[at]->observer, nick, 605, std::chrono::seconds(5));
  if (!answer) return {};
  std::string field = whois_field(answer->payload, 1);
  if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
  return field;
}

// Which of the two servers' operators is told, within the bound, a notice holding `lost`; none
// when neither is.
inline std::optional<std::size_t> told_lost(RacingNetworkChecker& c, std::size_t first, std::size_t second,
                                            const std::string& lost) {
  for (const auto deadline = std::chrono::steady_clock::now() + c.kConverge;
       std::chrono::steady_clock::now() < deadline;) {
    for (const std::size_t at : {first, second}) {
      const auto told = c.servers_[at]->observer->next_matching(
          [&](const LoopbackFrame& f) { return f.type == c.kNotice && f.payload.find(lost) != std::string::npos; },
          std::chrono::milliseconds(200));
      if (told) return at;
    }
  }
  return std::nullopt;
}

// Two operators set one account's level in the same instant on two servers of one link network,
// Leech there and Moderator here: the operator whose change lost is told it did not stand, and
// every server of the network ends with the other one.
inline void race_twin_level_change(RacingNetworkChecker& c) {
  const auto pairs = c.linked_pairs();
  if (pairs.empty()) return race_message_with_a_login(c);
  const auto [first, second] = c.pick(pairs);
  const auto nick = register_raced_account(c, first, 'v');
  ASSERT_TRUE(nick) << c.where() << "the raced account was not registered\n" << c.logs();
  ++c.figures_.races;
  c.trace("level of " + *nick + " set on " + c.servers_[first]->ip + " and " + c.servers_[second]->ip + " at once");
  ASSERT_TRUE(c.servers_[first]->observer->send(606, *nick + " leech"));
  ASSERT_TRUE(c.servers_[second]->observer->send(606, *nick + " moderator"));
  // The operator whose change lost is told first (the whois asked below passes over notices).
  const std::string lost = "The level change of \"" + *nick + "\" made on this server did not stand";
  const std::optional<std::size_t> loser = told_lost(c, first, second, lost);
  ASSERT_TRUE(loser) << c.where() << "neither operator was told its level change of " << *nick << " lost\n"
                     << c.logs();
  const std::string standing = *loser == first ? "Moderator" : "Leech";
  const auto network = linked_with(c.topology_, first);
  std::vector<std::string> shown;
  for (const auto deadline = std::chrono::steady_clock::now() + c.kConverge;
       std::chrono::steady_clock::now() < deadline;) {
    shown.clear();
    for (const std::size_t at : network) shown.push_back(raced_level(c, at, *nick));
    if (std::ranges::all_of(shown, [&](const std::string& level) { return level == standing; })) break;
  }
  std::string listed;
  for (const auto& level : shown) listed += " " + (level.empty() ? std::string("(none)") : level);
  ASSERT_TRUE(std::ranges::all_of(shown, [&](const std::string& level) { return level == standing; }))
      << c.where() << "the servers show " << *nick << " at" << listed << ", not at the standing " << standing << "\n"
      << c.logs();
  c.trace("kept " + standing);
}

}  // namespace korvane::test_helpers
