#pragma once
// The fixture of the race tests in which two operators change one user's state at once on two
// servers of a chain (A dials B, B dials C): next to each other (A and B) or two hops apart (A
// and C), each with an Admin account of A's that B and C take as the links form. The observers
// stay apart from the racing operators, so that what those are told is read only by the test.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/racing_pair.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::test_helpers {

class ChainOperatorRaceTest : public LinkedChainFixture, public ::testing::WithParamInterface<RacingPair> {
 protected:
  void SetUp() override {
    const auto operators_on_a = [](const db::MainDatabase& database) {
      store_account(database, "opfirst", "op-pass", 3);
      store_account(database, "opsecond", "op-pass", 3);
    };
    ASSERT_NO_FATAL_FAILURE(start_chain(operators_on_a, {}, {}));
  }

  LinkedServer& at(std::size_t place) {
    LinkedServer* const chain[] = {&a, &b, &c};
    return *chain[place];
  }
  LinkedServer& first_server() { return at(GetParam().first); }
  LinkedServer& second_server() { return at(GetParam().second); }
  LinkedServer& third_server() { return at(3 - GetParam().first - GetParam().second); }

  // The two racing operators, logged in to the pair's servers.
  std::unique_ptr<LoopbackFrameConnection> log_in_first() { return log_in_to(first_server(), "opfirst", "op-pass"); }
  std::unique_ptr<LoopbackFrameConnection> log_in_second() { return log_in_to(second_server(), "opsecond", "op-pass"); }

  // Until every server's observer sees both racing operators online as Admins: a server that still
  // knows one at a lower level (its account's level reaching it after the login) turns that
  // operator's changes away. Wrap it in ASSERT_NO_FATAL_FAILURE.
  void until_operators_known() {
    for (LinkedServer* server : {&a, &b, &c}) {
      for (const std::string nick : {"opfirst", "opsecond"}) {
        bool admin = false;
        std::string shown = "(no answer)";
        for (const auto until = std::chrono::steady_clock::now() + kChainWait;
             !admin && std::chrono::steady_clock::now() < until;) {
          const auto answer = whois_until(*server->observer, nick, 604, std::chrono::seconds(10));
          if (answer) shown = answer->payload;
          admin = answer && whois_field(answer->payload, 1).starts_with("\"Admin");
        }
        ASSERT_TRUE(admin) << server->ip << " never showed " << nick << " online as Admin: " << shown << "\n"
                           << all_stderr();
      }
    }
  }
};

}  // namespace korvane::test_helpers
