#pragma once
// Race action: one name logged in on two linked servers in the same instant.

#include <chrono>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "linked/name_holders.hpp"
#include "linked/races/message_with_login.hpp"
#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// One unregistered name logged in on two servers joined by server links in the same instant:
// whichever sessions the servers keep, at most one holds the name once the collision is
// settled. (Guild peers each keep a user of a name; across the guild this is no collision.)
inline void race_twin_login(RacingNetworkChecker& c) {
  const auto pairs = c.linked_pairs();
  const auto free = c.model_.unregistered_free_to_log_in();
  if (free.empty() || pairs.empty()) return race_message_with_a_login(c);
  const std::string nick = c.pick(free);
  const auto [first, second] = c.pick(pairs);
  ++c.figures_.races;
  c.trace("login " + nick + " on " + c.servers_[first]->ip + " and " + c.servers_[second]->ip + " at once");
  auto one = c.login_request(nick, first);
  auto other = c.login_request(nick, second);
  const auto admitted = [&](LoopbackFrameConnection& client) {
    return client.next_matching(
        [](const LoopbackFrame& f) { return f.type == RacingNetworkChecker::kLoginAck || f.type == 0; },
        RacingNetworkChecker::kConverge);
  };
  // An acceptance, a refusal or an end; then the linked servers' answers for the name settle
  // on the one session still logged in, or on nobody once both have ended.
  (void)admitted(*one);
  (void)admitted(*other);
  std::vector<LoopbackFrameConnection*> observers;
  const auto part = linked_with(c.topology_, first);
  for (const std::size_t at : part) observers.push_back(c.servers_[at]->observer.get());
  const auto place = [&](std::size_t at) {
    return static_cast<std::size_t>(std::distance(part.begin(), part.find(at)));
  };
  std::vector<NameClient> twins{{one.get(), place(first)}, {other.get(), place(second)}};
  const auto settled = settled_name_view(observers, twins, nick, answer_bound(std::chrono::seconds(10)));
  ASSERT_TRUE(settled) << c.where() << "a whois of " << nick << " went unanswered\n" << c.logs();
  ASSERT_TRUE(settled->agreed(twins)) << c.where() << nick << " not settled: " << settled->describe() << "\n"
                                      << c.logs();
  c.model_.collided[nick] = std::chrono::steady_clock::now();
  c.trace(std::string("kept on ") + (settled->logged_in[0] ? c.servers_[first]->ip : "") +
          (settled->logged_in[1] ? c.servers_[second]->ip : ""));
  if (settled->logged_in[0]) c.model_.holders[nick] = NetworkHolder{first, std::move(one), false, {}};
  if (settled->logged_in[1]) c.model_.holders[nick] = NetworkHolder{second, std::move(other), false, {}};
}

}  // namespace korvane::test_helpers
