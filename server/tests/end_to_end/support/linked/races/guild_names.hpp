#pragma once
// Race action: a guild user written to by its bare and by its qualified name in one go.

#include <string>
#include <utility>
#include <vector>

#include "linked/races/message_with_login.hpp"
#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// Two messages in one go from a user to a user across the guild: one by the name the sender's
// server shows, which must arrive, and one by the other form of it (the bare name, or the
// name qualified with the peer that announces the user), read or refused once.
inline void race_guild_names(RacingNetworkChecker& c) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [from, sender] : c.model_.holders) {
    for (const auto& [to, receiver] : c.model_.holders) {
      if (from != to && guild_route(c.topology_, receiver.server, sender.server)) pairs.emplace_back(from, to);
    }
  }
  if (pairs.empty()) return race_message_with_a_login(c);
  const auto [from, to] = c.pick(pairs);
  const std::size_t from_at = c.model_.holders[from].server;
  const std::size_t to_at = c.model_.holders[to].server;
  const auto route = guild_route(c.topology_, to_at, from_at);
  const std::string shown = c.seen(to, to_at, from_at);
  const std::string qualified = to + "(" + c.topology_.abbreviations[route->first] + ")";
  const std::string other = shown == to ? qualified : to;
  ++c.figures_.races;
  std::vector<RacingNetworkChecker::RacedMessage> messages{c.raced(from, to, shown, 'g'),
                                                           c.raced(from, to, other, 'h')};
  messages[0].must_arrive = true;
  c.trace("messages " + messages[0].token + " to " + shown + " and " + messages[1].token + " to " + other + " from " +
          from);
  ASSERT_TRUE(c.model_.holders[from].client->send_together(
      {{c.kPrivateMessage, shown + " " + messages[0].token}, {c.kPrivateMessage, other + " " + messages[1].token}}));
  c.await_answers(messages);
}

}  // namespace korvane::test_helpers
