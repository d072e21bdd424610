// Two real servers that started under one host name (as two fresh servers on one machine do) and
// were each given a name of their own over the admin API, without a restart, before they linked.
// A change made here is ordered by the name saved last: a topic set on both in the same instant,
// and one name registered on both at once with two passwords, end the same on both servers, and
// the operator whose registration is refused reads the other server's saved name. The whois
// answers name this server by its saved names too: an operator reads its server name, a user
// reading its own whois the display name.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/admin_settings_http.hpp"
#include "linked/linked_pair.hpp"
#include "linked/race_answers.hpp"
#include "linked/race_rounds.hpp"

namespace korvane::end_to_end {
namespace saved_server_name_order_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kLoginType = 2;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kLoginErrorType = 0;
constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kTopicType = 410;
constexpr std::uint16_t kWhoisType = 603;
constexpr std::uint16_t kWhoisAnswerType = 604;
constexpr std::uint16_t kRegisterType = 10200;
constexpr std::string_view kStartName = "twin.example";
constexpr std::string_view kChannel = "#twins";
constexpr auto kWait = std::chrono::seconds(60);
constexpr int kRounds = 6;

class SavedServerNameOrderTest : public LinkedPairFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_pair(
        "pair-secret", {}, [](open_nap_settings::OpenNapSettings& settings) { settings.server_fqdn = kStartName; },
        false));
    ASSERT_NO_FATAL_FAILURE(serve(dialer));
    ASSERT_NO_FATAL_FAILURE(serve(listener));
    // Each takes the name the other's row knows it by, and a display name of its own.
    for (PairServer* server : {&dialer, &listener}) {
      const std::vector<std::string> session = console_session(*server);
      ASSERT_FALSE(HasFailure());
      const HttpAnswer saved =
          save_settings_family(server->admin_port_held.port(), session, "server-name",
                               R"({"serverName":")" + server->ip + R"(","displayName":")" + shown_name(*server) +
                                   R"("})");
      ASSERT_EQ(saved.status, 200) << saved.body;
    }
    ASSERT_NO_FATAL_FAILURE(start_dialing());
    ASSERT_TRUE(dialer_linked()) << both_stderr();
  }

  static std::string shown_name(const PairServer& server) { return "shown-" + server.ip; }

  static void join(LoopbackFrameConnection& client) {
    ASSERT_TRUE(client.send(kJoinType, std::string(kChannel)));
    const auto acknowledged =
        client.next_matching([](const LoopbackFrame& f) { return f.type == kJoinAckType; }, kWait);
    ASSERT_TRUE(acknowledged) << "the join of " << kChannel << " was never acknowledged";
  }
};

TEST_F(SavedServerNameOrderTest, TopicsSetAtOnceEndTheSameOnBothServers) {
  ASSERT_NO_FATAL_FAILURE(join(*dialer.observer));
  ASSERT_NO_FATAL_FAILURE(join(*listener.observer));
  const int rounds = race_rounds(kRounds);
  for (int round = 0; round < rounds; ++round) {
    const std::string from_dialer = "from-dialer-" + std::to_string(round);
    const std::string from_listener = "from-listener-" + std::to_string(round);
    const auto set_dialer = [&] { return dialer.observer->send(kTopicType, std::string(kChannel) + " " + from_dialer); };
    const auto set_listener = [&] {
      return listener.observer->send(kTopicType, std::string(kChannel) + " " + from_listener);
    };
    ASSERT_TRUE(round % 2 == 0 ? set_dialer() && set_listener() : set_listener() && set_dialer());

    std::optional<std::string> on_dialer;
    std::optional<std::string> on_listener;
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      on_dialer = listed_topic(dialer, kChannel);
      on_listener = listed_topic(listener, kChannel);
      const bool this_round = on_dialer && (*on_dialer == from_dialer || *on_dialer == from_listener);
      if (this_round && on_dialer == on_listener) break;
    }
    ASSERT_TRUE(on_dialer && on_dialer == on_listener)
        << "round " << round << ": " << on_dialer.value_or("(none)") << " on " << dialer.ip << ", "
        << on_listener.value_or("(none)") << " on " << listener.ip << "\n" << both_stderr();
  }
  std::printf("topic race under saved names: %d rounds agreed\n", rounds);
}

TEST_F(SavedServerNameOrderTest, OneNameRegisteredOnBothAtOnceStandsOnceAndTheRefusalNamesTheSavedName) {
  const int rounds = race_rounds(kRounds);
  for (int round = 0; round < rounds; ++round) {
    const std::string nick = "twin" + std::to_string(round);
    const auto register_dialer = [&] { return dialer.observer->send(kRegisterType, nick + " dialer-secret nomail 1"); };
    const auto register_listener = [&] {
      return listener.observer->send(kRegisterType, nick + " listener-secret nomail 1");
    };
    ASSERT_TRUE(round % 2 == 0 ? register_dialer() && register_listener() : register_listener() && register_dialer());

    const auto dialer_told = registration_told(dialer, nick, kWait);
    const auto listener_told = registration_told(listener, nick, kWait);
    ASSERT_TRUE(dialer_told && listener_told) << "round " << round << "\n" << both_stderr();
    const bool dialer_stored = dialer_told->find(registration_stored_notice(nick)) != std::string::npos;
    const bool listener_stored = listener_told->find(registration_stored_notice(nick)) != std::string::npos;
    ASSERT_NE(dialer_stored, listener_stored) << "round " << round << ": both operators were told the same: "
                                              << *dialer_told << " / " << *listener_told << "\n" << both_stderr();
    // The refused operator reads the winner by the name it saved, not the one it started under.
    const PairServer& winner = dialer_stored ? dialer : listener;
    const std::string& refusal = dialer_stored ? *listener_told : *dialer_told;
    EXPECT_NE(refusal.find(winner.ip + " registered that name first"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find(kStartName), std::string::npos) << refusal;

    const std::string standing = dialer_stored ? "dialer-secret" : "listener-secret";
    const std::string refused = dialer_stored ? "listener-secret" : "dialer-secret";
    for (const PairServer* server : {&dialer, &listener}) {
      EXPECT_TRUE(login_answered_within(*server, nick, standing, kLoginAckType, kWait))
          << "round " << round << ": " << server->ip << " refuses the password that stands\n" << both_stderr();
      EXPECT_TRUE(login_answered_within(*server, nick, refused, kLoginErrorType, kWait))
          << "round " << round << ": " << server->ip << " takes the refused password\n" << both_stderr();
    }
    if (HasFailure()) return;
  }
}

// Whois of a user of this server: an operator reads the server name as saved, a user reading its
// own answer the display name as saved (also in the mail address both read).
TEST_F(SavedServerNameOrderTest, WhoisNamesThisServerByItsSavedNames) {
  auto user = std::make_unique<LoopbackFrameConnection>(dialer.ip, dialer.port());
  ASSERT_TRUE(user->send(kLoginType, client_login_payload("plainuser", "any-password")));
  const auto ack = user->next(login_answer_bound());
  ASSERT_TRUE(ack && ack->type == kLoginAckType) << both_stderr();
  const struct {
    const char* who;
    LoopbackFrameConnection* asking;
    std::string ends_with;
  } cases[] = {
      {"operator", dialer.observer.get(), "anon@" + shown_name(dialer) + " " + dialer.ip},
      {"the user itself", user.get(), "anon@" + shown_name(dialer) + " " + shown_name(dialer)},
  };
  for (const auto& one : cases) {
    ASSERT_TRUE(one.asking->send(kWhoisType, "plainuser"));
    const auto answer = one.asking->next_matching(
        [](const LoopbackFrame& f) { return f.type == kWhoisAnswerType && f.payload.starts_with("plainuser "); },
        kWait);
    ASSERT_TRUE(answer) << one.who << " read no whois answer\n" << both_stderr();
    EXPECT_TRUE(answer->payload.ends_with(one.ends_with)) << one.who << ": " << answer->payload;
  }
}

}  // namespace saved_server_name_order_end_to_end
}  // namespace korvane::end_to_end
