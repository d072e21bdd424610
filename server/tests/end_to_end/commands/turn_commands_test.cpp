// Over the real binary on one and on two processors: every command that waits its turn behind
// other changes of the same name (NickServ register, the console's registration through the
// admin API, 10200, ban and unban, muzzle and unmuzzle, level, password), fired by 2 and by 50
// sessions in the same instant. Every firing session is answered, and right after each row
// another user's private message, search and NickServ help are answered within 2 s: no number of
// such commands at once stops the command path of anyone else.

#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "binary/processor_mask.hpp"
#include "clients/login_burst.hpp"
#include "clients/signed_in_console.hpp"

namespace korvane::end_to_end {
namespace turn_commands_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kSearchType = 200;
constexpr std::uint16_t kSearchEndType = 202;
constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kSetLevelType = 606;
constexpr std::uint16_t kBanType = 612;
constexpr std::uint16_t kUnbanType = 614;
constexpr std::uint16_t kMuzzleType = 622;
constexpr std::uint16_t kUnmuzzleType = 623;
constexpr std::uint16_t kSetPasswordType = 753;
constexpr std::uint16_t kRegisterType = 10200;

constexpr int kMostActors = 50;
// Every firing session's answer: far longer than 50 password hashes on one processor take.
constexpr auto kRowBound = 180s;
// The other users' commands right after a row.
constexpr auto kOthersBound = 2s;

std::string numbered(std::string_view prefix, int round, int index) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*s%02d%02d", static_cast<int>(prefix.size()), prefix.data(), round, index);
  return text;
}

std::string elite_name(int index) { return numbered("elite", 0, index); }

bool nickserv_said(LoopbackFrameConnection& client, std::string_view text, Clock::duration limit) {
  const std::string payload = "NickServ " + std::string(text);
  return client
      .next_matching(
          [&](const LoopbackFrame& frame) { return frame.type == kPrivateMessageType && frame.payload == payload; },
          limit)
      .has_value();
}

class TurnCommandsEndToEnd : public SignedInConsoleTest {
 protected:
  // The server on the first `processors` processors, with the Elites that fire the commands
  // logged in, and the users that check the command path after each row.
  void serve_on(int processors) {
    const cpu_set_t all = usable_processors();
    if (CPU_COUNT(&all) < processors) GTEST_SKIP() << "fewer processors than " << processors;
    raise_descriptor_limit();
    ASSERT_NO_FATAL_FAILURE(prepare(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_login_bursts(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.allow_register = true;
        },
        [](const db::MainDatabase& database) {
          for (int i = 0; i < kMostActors; ++i) store_account(database, elite_name(i), "epass", 4);
          store_account(database, "pwuser", "first-pass", 1);
        }));
    const cpu_set_t chosen = first_processors(all, processors);
    // The server inherits the mask of the thread that starts it; this thread gets its own back.
    ASSERT_EQ(::sched_setaffinity(0, sizeof chosen, &chosen), 0);
    serve_signed_in();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < kMostActors; ++i) {
      elites.push_back(log_in(elite_name(i), "epass"));
      ASSERT_FALSE(HasFailure()) << elite_name(i);
    }
    watcher = log_in("watcher");
    friend_ = log_in("friend");
    victim = log_in("victim");
    ASSERT_FALSE(HasFailure());
  }

  // Sends each frame to its client, one right after the other.
  static void fire(const std::vector<LoopbackFrameConnection*>& clients, std::uint16_t type,
                   const std::vector<std::string>& payloads) {
    for (std::size_t i = 0; i < clients.size(); ++i) ASSERT_TRUE(clients[i]->send(type, payloads[i])) << i;
  }

  std::vector<LoopbackFrameConnection*> first_elites(int count) {
    std::vector<LoopbackFrameConnection*> chosen;
    for (int i = 0; i < count; ++i) chosen.push_back(elites[static_cast<std::size_t>(i)].get());
    return chosen;
  }

  // The firing sessions' own command path: each is answered its NickServ help behind what it
  // fired.
  void expect_each_answered(const std::vector<LoopbackFrameConnection*>& clients) {
    for (auto* client : clients) ASSERT_TRUE(client->send(kPrivateMessageType, "NickServ help"));
    for (std::size_t i = 0; i < clients.size(); ++i) {
      ASSERT_TRUE(nickserv_said(*clients[i], "List of NickServ commands:", kRowBound)) << i << server->err_text();
    }
  }

  // Another user's private message, search and NickServ help, each answered within 2 s.
  void expect_others_answered(std::string_view row) {
    SCOPED_TRACE(std::string(row));
    const std::string text = "still there " + std::to_string(++checks);
    ASSERT_TRUE(watcher->send(kPrivateMessageType, "friend " + text));
    EXPECT_TRUE(heard(*friend_, kPrivateMessageType, "watcher " + text, kOthersBound)) << server->err_text();
    ASSERT_TRUE(watcher->send(kSearchType, "FILENAME CONTAINS \"nothingmatchesthis\" MAX_RESULTS 10"));
    EXPECT_TRUE(next_of_type(*watcher, kSearchEndType, kOthersBound)) << server->err_text();
    ASSERT_TRUE(watcher->send(kPrivateMessageType, "NickServ help"));
    EXPECT_TRUE(nickserv_said(*watcher, "List of NickServ commands:", kOthersBound)) << server->err_text();
  }

  // `count` new users type "register <pass>" once, are prompted, and then all confirm it at once;
  // each is told its account is made.
  void nickserv_register_row(int count, int round) {
    std::vector<std::unique_ptr<LoopbackFrameConnection>> users;
    std::vector<LoopbackFrameConnection*> clients;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back(numbered("ns", round, i));
      users.push_back(log_in(names.back()));
      ASSERT_FALSE(HasFailure());
      clients.push_back(users.back().get());
      ASSERT_TRUE(users.back()->send(kPrivateMessageType, "NickServ register pw9876x"));
      ASSERT_TRUE(nickserv_said(*users.back(), "Please type \"register <pass>\" once more to confirm.", 30s))
          << server->err_text();
    }
    const std::vector<std::string> confirm(static_cast<std::size_t>(count), "NickServ register pw9876x");
    ASSERT_NO_FATAL_FAILURE(fire(clients, kPrivateMessageType, confirm));
    for (int i = 0; i < count; ++i) {
      const std::string made = names[static_cast<std::size_t>(i)] + " registered an account for \"" +
                               names[static_cast<std::size_t>(i)] + "\" (level User)";
      ASSERT_TRUE(nickserv_said(*clients[static_cast<std::size_t>(i)], made, kRowBound)) << made << server->err_text();
    }
  }

  // `count` registrations through the admin API at once, as the console's Register sends them.
  void admin_register_row(int count, int round) {
    std::vector<int> statuses(static_cast<std::size_t>(count), 0);
    std::latch start(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        const std::string body = R"({"username":")" + numbered("api", round, i) + R"(","password":"apipass1","level":1})";
        start.arrive_and_wait();
        statuses[static_cast<std::size_t>(i)] = send("POST", "/api/v1/admin/users/registered", body).status;
      });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < count; ++i) EXPECT_EQ(statuses[static_cast<std::size_t>(i)], 201) << i << server->err_text();
  }

  // `count` Elites send the command at once, each with its payload.
  void elite_row(int count, std::uint16_t type, const std::function<std::string(int)>& payload) {
    auto clients = first_elites(count);
    std::vector<std::string> payloads;
    for (int i = 0; i < count; ++i) payloads.push_back(payload(i));
    ASSERT_NO_FATAL_FAILURE(fire(clients, type, payloads));
    ASSERT_NO_FATAL_FAILURE(expect_each_answered(clients));
  }

  // `count` Elites register a name each with 10200; each hears its registration.
  void elite_register_row(int count, int round) {
    auto clients = first_elites(count);
    std::vector<std::string> payloads;
    for (int i = 0; i < count; ++i) payloads.push_back(numbered("reg", round, i) + " regpass1 nomail 1");
    ASSERT_NO_FATAL_FAILURE(fire(clients, kRegisterType, payloads));
    for (int i = 0; i < count; ++i) {
      const std::string made = elite_name(i) + " registered an account for \"" + numbered("reg", round, i) +
                               "\" (level User)";
      ASSERT_TRUE(heard(*clients[static_cast<std::size_t>(i)], kNoticeType, made, kRowBound))
          << made << server->err_text();
    }
  }

  void run_table() {
    struct Row {
      std::string_view name;
      std::function<void(int count, int round)> run;
    };
    const std::vector<Row> rows{
        {"NickServ register", [&](int count, int round) { nickserv_register_row(count, round); }},
        {"admin API registration", [&](int count, int round) { admin_register_row(count, round); }},
        {"10200", [&](int count, int round) { elite_register_row(count, round); }},
        {"ban", [&](int count, int) { elite_row(count, kBanType, [](int i) { return "badguy spam" + std::to_string(i); }); }},
        {"unban", [&](int count, int) { elite_row(count, kUnbanType, [](int) { return std::string("badguy"); }); }},
        {"muzzle", [&](int count, int) { elite_row(count, kMuzzleType, [](int) { return std::string("victim calm"); }); }},
        {"unmuzzle", [&](int count, int) { elite_row(count, kUnmuzzleType, [](int) { return std::string("victim"); }); }},
        {"level", [&](int count, int) {
           elite_row(count, kSetLevelType, [](int i) { return std::string(i % 2 == 0 ? "victim 2" : "victim 1"); });
         }},
        {"password", [&](int count, int) {
           elite_row(count, kSetPasswordType, [](int i) { return "pwuser newpass" + std::to_string(i); });
         }},
    };
    int round = 0;
    for (const int count : {2, kMostActors}) {
      ++round;
      for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " by " + std::to_string(count));
        ASSERT_NO_FATAL_FAILURE(row.run(count, round));
        ASSERT_NO_FATAL_FAILURE(expect_others_answered(row.name));
      }
    }
    stop();
  }

  std::vector<std::unique_ptr<LoopbackFrameConnection>> elites;
  std::unique_ptr<LoopbackFrameConnection> watcher;
  std::unique_ptr<LoopbackFrameConnection> friend_;
  std::unique_ptr<LoopbackFrameConnection> victim;
  int checks = 0;
};

TEST_F(TurnCommandsEndToEnd, OnOneProcessorNoCommandsAtOnceStopTheCommandPath) {
  ASSERT_NO_FATAL_FAILURE(serve_on(1));
  if (IsSkipped()) return;
  run_table();
}

TEST_F(TurnCommandsEndToEnd, OnTwoProcessorsNoCommandsAtOnceStopTheCommandPath) {
  ASSERT_NO_FATAL_FAILURE(serve_on(2));
  if (IsSkipped()) return;
  run_table();
}

}  // namespace turn_commands_end_to_end
}  // namespace korvane::end_to_end
