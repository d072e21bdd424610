#pragma once
// Race actions: a private message fired with a login, by the name logging in or to it.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// A private message with its sender's login (sent behind the login request, before it is
// answered: it must arrive), or to a name in the instant that name logs in (read, or refused).
inline void race_message_with_login(RacingNetworkChecker& c, bool sender_logs_in) {
  const auto names = c.model_.online();
  const auto free = c.model_.unregistered_free_to_log_in();
  if (names.empty() || free.empty()) return;
  const std::string online = c.pick(names);
  const std::string joining = c.pick(free);
  const std::size_t at = c.pick_index(c.servers_.size());
  const std::size_t online_at = c.model_.holders[online].server;
  ++c.figures_.races;
  const std::string sent = c.token('p');
  if (sender_logs_in) {
    const std::string typed = c.seen(online, online_at, at);
    c.trace("login " + joining + " on " + c.servers_[at]->ip + " with message " + sent + " to " + typed);
    auto client = std::make_unique<LoopbackFrameConnection>(c.servers_[at]->ip, c.servers_[at]->port());
    ASSERT_TRUE(client->send_together(
        {{c.kLogin, client_login_payload(joining, c.kUserPassword)}, {c.kPrivateMessage, typed + " " + sent}}));
    ASSERT_NO_FATAL_FAILURE(c.finish_login(joining, at, std::move(client)));
    RacingNetworkChecker::RacedMessage m{.from = joining,
                                         .to = online,
                                         .typed = typed,
                                         .shown = c.seen(joining, at, online_at),
                                         .token = sent,
                                         .must_arrive = true};
    std::vector<RacingNetworkChecker::RacedMessage> messages{m};
    c.await_answers(messages);
    return;
  }
  const std::string typed = c.seen(joining, at, online_at);
  const bool message_first = c.pick_index(2) == 0;
  c.trace("login " + joining + " on " + c.servers_[at]->ip + (message_first ? " after" : " before") + " message " +
          sent + " from " + online + " to " + typed);
  std::unique_ptr<LoopbackFrameConnection> client;
  if (!message_first) client = c.login_request(joining, at);
  ASSERT_TRUE(c.model_.holders[online].client->send(c.kPrivateMessage, typed + " " + sent));
  if (message_first) client = c.login_request(joining, at);
  ASSERT_NO_FATAL_FAILURE(c.finish_login(joining, at, std::move(client)));
  RacingNetworkChecker::RacedMessage m{
      .from = online, .to = joining, .typed = typed, .shown = c.seen(online, online_at, at), .token = sent};
  std::vector<RacingNetworkChecker::RacedMessage> messages{m};
  c.await_answers(messages);
}

inline void race_message_with_sender_login(RacingNetworkChecker& c) { race_message_with_login(c, true); }
inline void race_message_with_recipient_login(RacingNetworkChecker& c) { race_message_with_login(c, false); }

// Either of the two: what a race falls back to where its own cannot be run.
inline void race_message_with_a_login(RacingNetworkChecker& c) { race_message_with_login(c, c.pick_index(2) == 0); }

}  // namespace korvane::test_helpers
