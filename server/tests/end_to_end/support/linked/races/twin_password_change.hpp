#pragma once
// Race action: one account's password set on two linked servers in the same instant.

#include <string>
#include <string_view>

#include "linked/races/racing_network_checker.hpp"
#include "linked/races/twin_level_change.hpp"
#include "linked/races/twin_registration.hpp"

namespace korvane::test_helpers {

// Two operators set one account's password in the same instant on two servers of one link
// network: the operator whose change lost is told it did not stand, and every server of the
// network then refuses that password and takes the other.
inline void race_twin_password_change(RacingNetworkChecker& c) {
  const auto pairs = c.linked_pairs();
  if (pairs.empty()) return race_message_with_a_login(c);
  const auto [first, second] = c.pick(pairs);
  const auto nick = register_raced_account(c, first, 'w');
  ASSERT_TRUE(nick) << c.where() << "the raced account was not registered\n" << c.logs();
  ++c.figures_.races;
  c.trace("password of " + *nick + " set on " + c.servers_[first]->ip + " and " + c.servers_[second]->ip +
          " at once");
  const std::string from_first = "first-" + *nick;
  const std::string from_second = "second-" + *nick;
  ASSERT_TRUE(c.servers_[first]->observer->send(753, *nick + " " + from_first));
  ASSERT_TRUE(c.servers_[second]->observer->send(753, *nick + " " + from_second));
  const std::string lost = "The password change of \"" + *nick + "\" made on this server did not stand";
  const std::optional<std::size_t> loser = told_lost(c, first, second, lost);
  ASSERT_TRUE(loser) << c.where() << "neither operator was told its password change of " << *nick << " lost\n"
                     << c.logs();
  const std::string& standing = *loser == first ? from_second : from_first;
  const std::string& refused = *loser == first ? from_first : from_second;
  c.trace("kept the password set on " + c.servers_[*loser == first ? second : first]->ip);
  // The refusals first: an admitted login holds the name for a moment on its server.
  for (const std::size_t at : linked_with(c.topology_, first)) {
    EXPECT_TRUE(login_answered(c, at, *nick, refused, 0))
        << c.where() << c.servers_[at]->ip << " takes " << *nick << "'s password that lost\n"
        << c.logs();
  }
  for (const std::size_t at : linked_with(c.topology_, first)) {
    EXPECT_TRUE(login_answered(c, at, *nick, standing, c.kLoginAck))
        << c.where() << c.servers_[at]->ip << " refuses " << *nick << "'s password that stood\n"
        << c.logs();
  }
}

}  // namespace korvane::test_helpers
