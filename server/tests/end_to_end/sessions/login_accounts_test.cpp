// Over the real binary, what a login does to the sessions that already hold its name and what a
// logged-in user does to its own account: a registered client that stopped answering (a child
// process stopped with SIGSTOP) is reclaimed by a new login from its address, while one that
// answers the liveness probe keeps its name; a refused duplicate is told to a User as an empty 748
// and to an Admin as a text; a cloaked Moderator's login gives it its two own notices and a
// watching operator the level and cloak notices; a message of the day that uses $users$ shows
// the users online; a password change (701) within its limits lets the next login in with the
// new password only.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace login_accounts_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kLoginErrorType = 0;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kMotdType = 621;
constexpr std::uint16_t kChangePasswordType = 701;
constexpr std::uint16_t kDuplicateAttemptType = 748;
constexpr std::uint16_t kLivenessProbeType = 751;
constexpr std::uint16_t kLivenessAnswerType = 752;
constexpr std::uint16_t kServerStatsType = 214;
constexpr std::int64_t kCloakedStateBit = 1 << 3;

class LoginAccountsEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.login_timeout = open_nap_settings::LoginTimeout{20, 0};
          settings.server_liveness_probe_reply_timeout_ms = 1000;
          settings.motd = "Online: $users$ users, $users$ counted once";
        },
        [](const db::MainDatabase& database) {
          store_account(database, "carol", "carol-pw", 1);
          store_account(database, "dora", "dora-pw", 1);
          store_account(database, "ada", "ada-pw", 3);
          store_account(database, "mo", "mo-pw", 2, kCloakedStateBit);
          store_account(database, "eli", "eli-pw", 4);
          store_account(database, "pat", "old-pw", 1);
          // The diagnostic log open for the next hour: session ends are written to it.
          auto writer = database.writer();
          ASSERT_TRUE(writer);
          ASSERT_TRUE(db::execute_statement(*writer,
                                            "UPDATE app_settings SET json_value = json_set(json_value, "
                                            "'$.diagnosticLogExpiresAt', CAST(strftime('%s', 'now') AS INTEGER) + "
                                            "3600, '$.diagnosticLogSpan', '1h') WHERE section = 'log_output'")
                          .has_value());
        }));
  }

  // The diagnostic files' text once it holds `needle`, within a bound.
  std::string diagnostic_text_once(std::string_view needle) const {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      text.clear();
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(root / "logs", ignored)) {
        if (!entry.path().filename().native().starts_with("diagnostic-")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      if (text.find(needle) != std::string::npos) break;
      ::usleep(20000);
    }
    return text;
  }

  void TearDown() override {
    if (ghost > 0) {
      ::kill(ghost, SIGKILL);
      int status = 0;
      ::waitpid(ghost, &status, 0);
    }
  }

  // Tells the server that this client answers liveness probes, and waits until it has taken
  // that in (the statistics answer behind it).
  static bool answer_probes(LoopbackFrameConnection& client) {
    return client.send(kLivenessAnswerType, "server") && client.send(kServerStatsType, "") &&
           next_of_type(client, kServerStatsType).has_value();
  }

  // A child process logs `nick` in, answers probes once and then only sleeps; the test stops it
  // with SIGSTOP so that its session is a ghost. False when the child did not get that far.
  bool start_ghost(std::string_view nick, std::string_view password) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const std::string login = client_login_payload(nick, password);
    ghost = ::fork();
    if (ghost == 0) {
      ::close(ready[0]);
      LoopbackFrameConnection client(port);
      const bool logged_in = client.send(2, login) &&
                             client.next_matching([](const LoopbackFrame& f) { return f.type == kLoginAckType; }, 10s);
      const char word = logged_in && answer_probes(client) ? 'y' : 'n';
      (void)::write(ready[1], &word, 1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char word = 'n';
    pollfd wait{ready[0], POLLIN, 0};
    if (::poll(&wait, 1, 15000) == 1) (void)::read(ready[0], &word, 1);
    ::close(ready[0]);
    return ghost > 0 && word == 'y';
  }

  // The next 404 whose text passes `accept`; the login's own notices (level, points) are passed
  // over.
  template <class Accept>
  static std::optional<LoopbackFrame> next_notice(LoopbackFrameConnection& client, Accept accept) {
    return client.next_matching(
        [&](const LoopbackFrame& frame) { return frame.type == kNoticeType && accept(frame.payload); }, 10s);
  }

  pid_t ghost = -1;
};

TEST_F(LoginAccountsEndToEnd, AStoppedClientIsReclaimedFromItsAddressAndALiveOneKeepsItsName) {
  ASSERT_TRUE(start_ghost("carol", "carol-pw")) << server->err_text();
  ASSERT_EQ(::kill(ghost, SIGSTOP), 0);

  LoopbackFrameConnection reclaiming(port);
  ASSERT_TRUE(reclaiming.send(2, client_login_payload("carol", "carol-pw")));
  const auto ack = reclaiming.next(15s);
  ASSERT_TRUE(ack) << server->err_text();
  EXPECT_EQ(ack->type, kLoginAckType) << ack->payload;
  EXPECT_TRUE(server->wait_for_err("KORVANE_GHOST_RECLAIM_NO_PONG user=carol ip=127.0.0.1 waited_ms=", 1s))
      << server->err_text();
  // The ghost's end goes to the diagnostic log with the ports of the connection that ended it.
  const std::string diagnostics = diagnostic_text_once("KORVANE_SESSION_END user=carol");
  const std::regex ghost_end(
      "KORVANE_SESSION_END user=carol ip=127\\.0\\.0\\.1 peer_port=[0-9]+ local_port=" + std::to_string(port) +
      " .* new_peer_port=[1-9][0-9]* new_local_port=" + std::to_string(port) + " end=GhostKill\n");
  EXPECT_TRUE(std::regex_search(diagnostics, ghost_end)) << diagnostics;

  // A live holder answers the probe sent on the second login and keeps the name.
  auto dora = log_in("dora", "dora-pw");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(answer_probes(*dora));
  LoopbackFrameConnection second(port);
  ASSERT_TRUE(second.send(2, client_login_payload("dora", "dora-pw")));
  const auto probe = next_of_type(*dora, kLivenessProbeType);
  ASSERT_TRUE(probe) << server->err_text();
  EXPECT_EQ(probe->payload, "server");
  ASSERT_TRUE(dora->send(kLivenessAnswerType, "server"));
  const auto refused = second.next(10s);
  ASSERT_TRUE(refused) << server->err_text();
  EXPECT_EQ(refused->type, kLoginErrorType);
  EXPECT_EQ(refused->payload, "Another user with this name is online");
  EXPECT_TRUE(server->wait_for_err("KORVANE_GHOST_RECLAIM_DECLINED user=dora ip=127.0.0.1 pong_ms=", 1s));
  EXPECT_TRUE(next_of_type(*dora, kDuplicateAttemptType).has_value());
  stop();
}

TEST_F(LoginAccountsEndToEnd, ARefusedDuplicateIsToldToAUserAsAnEmpty748AndToAnAdminAsText) {
  auto ulf = log_in("ulf", "any");
  auto ada = log_in("ada", "ada-pw");
  ASSERT_FALSE(HasFailure());
  struct Case {
    std::string nick;
    std::string password;
    LoopbackFrameConnection* holder;
    std::uint16_t type;
    std::string payload;
  };
  const std::vector<Case> table{
      {"ulf", "other", ulf.get(), kDuplicateAttemptType, ""},
      {"ada", "not-ada-pw", ada.get(), kNoticeType, "Someone (e2e-client 1.0,127.0.0.1) is trying to use your nic"},
  };
  for (const auto& row : table) {
    LoopbackFrameConnection duplicate(port);
    ASSERT_TRUE(duplicate.send(2, client_login_payload(row.nick, row.password)));
    const auto refused = duplicate.next(10s);
    ASSERT_TRUE(refused) << row.nick << ": " << server->err_text();
    EXPECT_EQ(refused->type, kLoginErrorType) << row.nick;
    EXPECT_EQ(refused->payload, "Another user with this name is online") << row.nick;
    const auto told = row.holder->next_matching(
        [&](const LoopbackFrame& frame) {
          return frame.type == row.type && (row.type != kNoticeType || frame.payload.starts_with("Someone ("));
        },
        10s);
    ASSERT_TRUE(told) << row.nick;
    EXPECT_EQ(told->payload, row.payload) << row.nick;
  }
  EXPECT_TRUE(server->wait_for_err("KORVANE_LOGIN_ENDPOINT user=ada ip=127.0.0.1", 1s));
  stop();
}

TEST_F(LoginAccountsEndToEnd, ACloakedModeratorIsToldItsStateAndAWatcherHearsOfIt) {
  auto eli = log_in("eli", "eli-pw");
  ASSERT_FALSE(HasFailure());
  LoopbackFrameConnection mo(port);
  ASSERT_TRUE(mo.send(2, client_login_payload("mo", "mo-pw")));
  const auto is_state = [](const std::string& text) {
    return text.ends_with(" set your user level to Moderator (2).") || text == "You are now cloaked.";
  };
  std::vector<std::string> own;
  while (own.size() < 2) {
    const auto frame = next_notice(mo, is_state);
    ASSERT_TRUE(frame) << server->err_text();
    own.push_back(frame->payload);
  }
  EXPECT_EQ(own[0], "Server e2e.example set your user level to Moderator (2).");
  EXPECT_EQ(own[1], "You are now cloaked.");

  const auto is_arrival = [](const std::string& text) {
    return text.find(" mo ") != std::string::npos || text.starts_with("mo ");
  };
  const auto level = next_notice(*eli, is_arrival);
  ASSERT_TRUE(level);
  EXPECT_EQ(level->payload, "e2e.example set mo to level 2 (Moderator)");
  const auto cloak = next_notice(*eli, is_arrival);
  ASSERT_TRUE(cloak);
  EXPECT_EQ(cloak->payload, "mo has cloaked");
  stop();
}

TEST_F(LoginAccountsEndToEnd, AMessageOfTheDayWithUsersShowsTheUsersOnline) {
  auto first = log_in("first", "any");
  auto second = log_in("second", "any");
  ASSERT_FALSE(HasFailure());
  LoopbackFrameConnection third(port);
  ASSERT_TRUE(third.send(2, client_login_payload("third", "any")));
  const auto line = third.next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kMotdType && frame.payload.starts_with("Online: "); }, 10s);
  ASSERT_TRUE(line) << server->err_text();
  // The welcome is put together before the new session joins the registry: the two others and
  // the console user.
  EXPECT_EQ(line->payload, "Online: 3 users, 3 counted once");
  stop();
}

TEST_F(LoginAccountsEndToEnd, AChangedPasswordIsTheOnlyOneTheNextLoginTakes) {
  auto pat = log_in("pat", "old-pw");
  ASSERT_FALSE(HasFailure());
  struct Case {
    std::string password;
    std::string answer;
  };
  const std::vector<Case> table{
      {std::string(1025, 'x'), "Invalid arguments"},
      {"PAT", "Invalid arguments"},  // the user name in other letters
      {"new-pw", "password changed"},
  };
  for (const auto& row : table) {
    ASSERT_TRUE(pat->send(kChangePasswordType, row.password));
    const auto answer = next_notice(
        *pat, [](const std::string& text) { return text == "Invalid arguments" || text == "password changed"; });
    ASSERT_TRUE(answer) << row.password.size() << ": " << server->err_text();
    EXPECT_EQ(answer->payload, row.answer) << row.password.size();
  }
  pat->close();

  const auto old_password = login_answer_once_free("pat", "old-pw");
  ASSERT_TRUE(old_password);
  EXPECT_EQ(old_password->type, kLoginErrorType) << old_password->payload;
  const auto too_long = login_answer_once_free("pat", std::string(1025, 'x'));
  ASSERT_TRUE(too_long);
  EXPECT_EQ(too_long->type, kLoginErrorType) << too_long->payload;
  const auto new_password = login_answer_once_free("pat", "new-pw");
  ASSERT_TRUE(new_password);
  EXPECT_EQ(new_password->type, kLoginAckType) << new_password->payload;
  stop();
}

}  // namespace login_accounts_end_to_end
}  // namespace korvane::end_to_end
