// Over the real binary, the operator and server commands as their requesters see them: a
// Moderator's global user list of 2,000 users with an address pattern lists exactly the matching
// users and then its end; an Elite reads and sets a server variable; an Admin's data port change
// of "0x1F90" reaches the target as typed and is the target's data port afterwards; an Admin may
// not change an Elite's password, which still works; a link request without a link service is
// answered as unavailable; an Elite's "nuke bob" to OperServ removes bob's account; and the
// statistics (214) count the same users as the message of the day's $users$.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace operator_kinds_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kPrivateMessage = 205;
constexpr std::uint16_t kServerStats = 214;
constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kNotice = 404;
constexpr std::uint16_t kJoinListEnd = 409;
constexpr std::uint16_t kWhois = 603;
constexpr std::uint16_t kWhoisOnline = 604;
constexpr std::uint16_t kAlterPort = 613;
constexpr std::uint16_t kMotdLine = 621;
constexpr std::uint16_t kSetUserPassword = 753;
constexpr std::uint16_t kSetVariable = 810;
constexpr std::uint16_t kGlobalUserList = 831;
constexpr std::uint16_t kGlobalUserEntry = 832;

constexpr int kCrowd = 2000;  // the Moderator among them

class OperatorKindsEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.max_sessions = kCrowd + 100;
          settings.motd = "Users: $users$";
        },
        [](const db::MainDatabase& database) {
          store_account(database, "mona", "mpass", 2);
          store_account(database, "adam", "apass", 3);
          store_account(database, "elena", "epass", 4);
          store_account(database, "bob", "bpass", 1);
        }));
  }

  // The first notice holding the text, or none within the limit.
  static std::optional<LoopbackFrame> notice_with(LoopbackFrameConnection& client, std::string_view text) {
    return client.next_matching(
        [&](const LoopbackFrame& frame) { return frame.type == kNotice && frame.payload.find(text) != std::string::npos; },
        20s);
  }

  // The payload of the client's own whois answer about `name`.
  std::string whois_of(LoopbackFrameConnection& client, std::string_view name) {
    EXPECT_TRUE(client.send(kWhois, name));
    const auto answer = next_of_type(client, kWhoisOnline);
    EXPECT_TRUE(answer) << server->err_text();
    return answer ? answer->payload : std::string();
  }
};

TEST_F(OperatorKindsEndToEnd, AModeratorsAddressPatternListsExactlyTheMatchingUsersOf2000) {
  auto moderator = log_in("mona", "mpass");
  ASSERT_FALSE(HasFailure());
  std::vector<std::unique_ptr<LoopbackFrameConnection>> crowd;
  std::set<std::string> expected{"mona"};
  for (int i = 1; i < kCrowd; ++i) {
    const std::string name = fmt::format("crowd{:04}", i);
    crowd.push_back(log_in(name));
    ASSERT_FALSE(HasFailure()) << name << " " << server->err_text();
    expected.insert(name);
  }

  // Every test client comes from 127.0.0.1; the console user (0.0.0.0) does not match.
  const auto listed = [&](std::string_view query) {
    std::vector<std::string> names;
    EXPECT_TRUE(moderator->send(kGlobalUserList, query));
    const auto list = moderator->frames_until(kGlobalUserList, 60s);
    EXPECT_TRUE(list) << server->err_text();
    if (!list) return names;
    EXPECT_EQ(list->back().payload, "");  // the end of the list
    for (const auto& frame : *list) {
      if (frame.type == kGlobalUserEntry) names.push_back(frame.payload.substr(0, frame.payload.find(' ')));
    }
    return names;
  };
  const auto matching = listed("* -ip 127.0.*");
  EXPECT_EQ(matching.size(), static_cast<std::size_t>(kCrowd));
  EXPECT_EQ(std::set<std::string>(matching.begin(), matching.end()), expected);
  EXPECT_TRUE(listed("* -ip 10.*").empty());
  // The console user alone has the unknown address.
  EXPECT_EQ(listed("* -ip ?.0.0.0").size(), 1u);
  // The first word is the pattern of the users' server, in any letter case; a user's own name
  // is not matched by it.
  EXPECT_EQ(listed("E2E.* -ip 127.0.*").size(), static_cast<std::size_t>(kCrowd));
  EXPECT_TRUE(listed("elsewhere.*").empty());
  EXPECT_TRUE(listed("crowd0001").empty());

  // Stopped with the 2,000 sessions open: their ends write more than the output pipes hold.
  stop();
}

TEST_F(OperatorKindsEndToEnd, ServerVariablesPortsPasswordsLinksAndOperServ) {
  auto admin = log_in("adam", "apass");
  auto bob = log_in("bob", "bpass", 6699);
  ASSERT_FALSE(HasFailure());

  // An Admin may not change an Elite's password; the Elite's own password still logs it in.
  ASSERT_TRUE(admin->send(kSetUserPassword, "elena stolen"));
  EXPECT_TRUE(notice_with(*admin, "alter password failed: permission denied")) << server->err_text();
  auto elite = log_in("elena", "epass");
  ASSERT_FALSE(HasFailure());

  // 810 reads a server variable and sets it.
  ASSERT_TRUE(elite->send(kSetVariable, "max_servers"));
  ASSERT_TRUE(notice_with(*elite, "max_servers = ")) << server->err_text();
  ASSERT_TRUE(elite->send(kSetVariable, "max_servers=9"));
  ASSERT_TRUE(notice_with(*elite, "elena changed max_servers to 9")) << server->err_text();
  ASSERT_TRUE(elite->send(kSetVariable, "max_servers"));
  EXPECT_TRUE(notice_with(*elite, "max_servers = 9")) << server->err_text();

  // 613 with a hexadecimal port: bob's client gets the value as typed, and the port is bob's.
  ASSERT_TRUE(admin->send(kAlterPort, "bob 0x1F90"));
  EXPECT_TRUE(heard(*bob, kAlterPort, "0x1F90")) << server->err_text();
  const std::string seen = whois_of(*admin, "bob");
  EXPECT_NE(seen.find(" 8080 "), std::string::npos) << seen;
  // A port of -1 is refused, for bob and (after the not-online notice) for nobody.
  ASSERT_TRUE(admin->send(kAlterPort, "bob -1"));
  EXPECT_TRUE(notice_with(*admin, "-1 is an invalid port")) << server->err_text();
  ASSERT_TRUE(admin->send(kAlterPort, "nobody -1"));
  EXPECT_TRUE(notice_with(*admin, "user nobody is not online")) << server->err_text();

  // A link request for a server this one has no row for: no such server, told in the channel.
  ASSERT_TRUE(elite->send(kJoin, "#ops"));
  ASSERT_TRUE(elite->frames_until(kJoinListEnd, 10s)) << server->err_text();
  ASSERT_TRUE(elite->send(kPublic, "#ops >server link far.example 8888"));
  EXPECT_TRUE(heard_text(*elite, "No such server.")) << server->err_text();

  // The Elite's "nuke bob" to OperServ: bob is ended and his account is gone, so that any
  // password now logs the name in unregistered.
  ASSERT_TRUE(elite->send(kPrivateMessage, "OperServ nuke bob"));
  EXPECT_TRUE(bob->closed_within(10s)) << server->err_text();
  // The account's removal is written after the session ends: until it is, the old password is
  // still asked for, so a refusal of the password is tried again within the bound.
  std::optional<LoopbackFrame> unregistered;
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;;) {
    unregistered = login_answer_once_free("bob", "another-password");
    const bool old_account =
        unregistered && unregistered->type == 0 && unregistered->payload == "Invalid user name or password";
    if (!old_account || std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(20000);
  }
  ASSERT_TRUE(unregistered) << server->err_text();
  EXPECT_EQ(unregistered->type, 3) << unregistered->payload;
  stop();
}

TEST_F(OperatorKindsEndToEnd, TheStatisticsAndTheMessageOfTheDayCountTheSameUsers) {
  auto adam = log_in("adam", "apass");
  auto first = log_in("first");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(first->send(kServerStats, ""));
  const auto stats = next_of_type(*first, kServerStats);
  ASSERT_TRUE(stats) << server->err_text();
  // The message of the day of the next login is taken before that login counts: the same users.
  auto counted = log_in("counted");
  ASSERT_FALSE(HasFailure());
  const auto motd = counted->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kMotdLine && frame.payload.starts_with("Users: "); }, 10s);
  ASSERT_TRUE(motd) << server->err_text();
  EXPECT_EQ("Users: " + stats->payload.substr(0, stats->payload.find(' ')), motd->payload) << stats->payload;
  stop();
}

}  // namespace operator_kinds_end_to_end
}  // namespace korvane::end_to_end
