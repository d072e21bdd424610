#pragma once
// Race action: one name registered on two linked servers in the same instant, two passwords.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "linked/races/message_with_login.hpp"
#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// Whether a login of `nick` with the password is answered `wanted` (an acknowledgement or a
// refusal) within the bound, tried again while answered otherwise.
inline bool login_answered(RacingNetworkChecker& c, std::size_t at, const std::string& nick, std::string_view password,
                           std::uint16_t wanted) {
  for (const auto deadline = std::chrono::steady_clock::now() + c.kConverge;
       std::chrono::steady_clock::now() < deadline;) {
    LoopbackFrameConnection client(c.servers_[at]->ip, c.servers_[at]->port());
    if (!client.send(c.kLogin, client_login_payload(nick, password))) continue;
    const auto answer = client.next_matching(
        [](const LoopbackFrame& f) { return f.type == RacingNetworkChecker::kLoginAck || f.type == 0; },
        std::chrono::seconds(10));
    if (answer && answer->type == wanted) return true;
  }
  return false;
}

// A fresh name registered in the same instant on two servers of one link network with two
// passwords: one registering operator is told the account is stored, the other that its
// registration was refused; every server of the network then takes the standing password
// and refuses the other. The name joins the pool when the pool's password stands.
inline void race_twin_registration(RacingNetworkChecker& c) {
  const auto pairs = c.linked_pairs();
  if (pairs.empty()) return race_message_with_a_login(c);
  const auto [first, second] = c.pick(pairs);
  const std::string nick = c.token('z');
  constexpr std::string_view kRivalPassword = "rival-pass";
  ++c.figures_.races;
  c.trace("registration of " + nick + " on " + c.servers_[first]->ip + " and " + c.servers_[second]->ip + " at once");
  ASSERT_TRUE(c.servers_[first]->observer->send(c.kRegister, nick + " " + std::string(c.kUserPassword) + " nomail 1"));
  ASSERT_TRUE(c.servers_[second]->observer->send(c.kRegister, nick + " " + std::string(kRivalPassword) + " nomail 1"));
  const std::string stored = "registered an account for \"" + nick + "\"";
  const std::string refused = "The registration of \"" + nick + "\" made on this server was refused";
  const auto told = [&](std::size_t at) -> std::optional<bool> {
    const auto frame = c.servers_[at]->observer->next_matching(
        [&](const LoopbackFrame& f) {
          return f.type == c.kNotice &&
                 (f.payload.find(stored) != std::string::npos || f.payload.find(refused) != std::string::npos);
        },
        c.kConverge);
    if (!frame) return std::nullopt;
    return frame->payload.find(stored) != std::string::npos;
  };
  const auto first_stored = told(first);
  const auto second_stored = told(second);
  ASSERT_TRUE(first_stored && second_stored) << c.where() << "a registration of " << nick << " went unanswered\n"
                                             << c.logs();
  ASSERT_NE(*first_stored, *second_stored) << c.where() << "both operators of " << nick << " were told "
                                           << (*first_stored ? "it is stored" : "it was refused") << "\n"
                                           << c.logs();
  const std::string_view standing = *first_stored ? c.kUserPassword : kRivalPassword;
  const std::string_view other = *first_stored ? kRivalPassword : c.kUserPassword;
  c.trace(std::string("kept on ") + c.servers_[*first_stored ? first : second]->ip);
  for (const std::size_t at : linked_with(c.topology_, first)) {
    EXPECT_TRUE(login_answered(c, at, nick, standing, c.kLoginAck))
        << c.where() << c.servers_[at]->ip << " refuses " << nick << "'s standing password\n"
        << c.logs();
    EXPECT_TRUE(login_answered(c, at, nick, other, 0))
        << c.where() << c.servers_[at]->ip << " takes " << nick << "'s refused password\n"
        << c.logs();
  }
  ++c.figures_.registrations;
  if (!*first_stored) return;
  c.model_.accounts[nick] = linked_with(c.topology_, first);
  c.model_.pool.push_back(nick);
}

}  // namespace korvane::test_helpers
