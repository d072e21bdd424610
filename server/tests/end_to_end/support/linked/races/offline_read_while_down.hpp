#pragma once
// Race action: an offline message read while a server holding its copy is down.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// A message for a registered user who is not online, written on a server whose links copy it
// to another; that one is killed once its copy is there (a message of the writer's behind the
// copy has reached it), the reader logs in meanwhile and reads it, and once the server is back
// and the network whole, a login there does not hand it out again.
inline void race_offline_read_while_down(RacingNetworkChecker& c) {
  std::vector<std::pair<std::string, std::size_t>> cases;  // a reader and the server its message is written on
  for (const auto& nick : c.model_.pool) {
    if (!c.model_.is_account(nick) || c.model_.holders.contains(nick)) continue;
    for (std::size_t at = 0; at < c.servers_.size(); ++at) {
      if (c.model_.knows_account(nick, at) && linked_with(c.topology_, at).size() > 1) cases.emplace_back(nick, at);
    }
  }
  const auto free = c.model_.unregistered_free_to_log_in();
  if (cases.empty() || free.empty()) return;
  const auto [reader, at] = c.pick(cases);
  std::vector<std::size_t> copies;
  for (const std::size_t other : linked_with(c.topology_, at)) {
    if (other != at) copies.push_back(other);
  }
  const std::size_t copy = c.pick(copies);
  const auto writer =
      std::ranges::find_if(c.model_.holders, [&](const auto& held) { return held.second.server == at; });
  std::string from = writer == c.model_.holders.end() ? "" : writer->first;
  if (from.empty()) {
    from = c.pick(free);
    ASSERT_NO_FATAL_FAILURE(c.log_in(from, at));
  }
  ++c.figures_.races;
  const std::string kept = c.token('o');
  c.trace("offline message " + kept + " from " + from + " to " + reader + ", its copy's server " +
          c.servers_[copy]->ip + " then killed");
  NetworkHolder& sender = c.model_.holders[from];
  ASSERT_TRUE(sender.client->send(c.kPrivateMessage, reader + " " + kept));
  ASSERT_TRUE(sender.client->next_matching(RacingNetworkChecker::msgserv_stored, c.kConverge))
      << c.where() << from << " was not told " << kept << " was stored\n"
      << c.logs();
  c.model_.kept_for[reader].push_back(kept);
  c.model_.kept_on[kept] = {at};
  std::set<std::size_t> handed_out = linked_with(c.topology_, at);
  std::erase_if(handed_out, [&](std::size_t server) { return !c.model_.knows_account(reader, server); });
  c.model_.handed_out_on[kept] = std::move(handed_out);
  ++c.figures_.offline_messages;
  ASSERT_NO_FATAL_FAILURE(c.wait_for_copies(from, at, {copy}));
  const LinkedServer& holding = *c.servers_[copy];
  ASSERT_NO_FATAL_FAILURE(c.kill_server(copy, false));
  ASSERT_NO_FATAL_FAILURE(c.log_in(reader, at));
  ASSERT_NO_FATAL_FAILURE(c.topology_.restart(copy));
  // The restarted server hears of the login with the links' syncs, which may still be on their
  // way once the links are listed: until it shows the reader online, its "not online" below
  // could be from before that and the login there would meet the name.
  ASSERT_TRUE(whois_until(*holding.observer, c.seen(reader, at, copy), 604, c.kConverge))
      << c.where() << holding.ip << " never showed " << reader << " online\n"
      << c.logs();
  c.trace("logout " + reader + ", login again on " + holding.ip);
  c.model_.holders.erase(reader);
  ASSERT_TRUE(whois_until(*holding.observer, reader, 605, c.kConverge))
      << c.where() << holding.ip << " still shows " << reader << " online\n"
      << c.logs();
  ASSERT_NO_FATAL_FAILURE(c.log_in(reader, copy));
  // Handed out again, it would come with the login: the next check's drain reads it twice.
}

}  // namespace korvane::test_helpers
