// The real binary logs clients in over TCP: an unregistered login with its message of the day,
// a registered login with a wrong and then the right password, a duplicate login (the holder
// answers the server's liveness probe, so it stays), an unusable nickname, a disconnect that
// frees the name at once, and SIGTERM ending with exit code 0; before login, the nickname and
// password checks; the network statistics pushed to a logged-in client; ignore lists and pings
// between two logged-in clients; a logged-in client's hot list, link speed query and statistics
// query.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accounts/account_registration.hpp"
#include "db/main_database.hpp"
#include "db/random_uuid.hpp"
#include "db/statement.hpp"
#include "loopback_client.hpp"
#include "loopback_data_root.hpp"
#include "scratch_dir.hpp"
#include "server_process.hpp"

namespace korvane::end_to_end {
namespace login_end_to_end {

using namespace test_helpers;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kReadyBanner = "Korvane Server 1.1.6 (ORVELDA)\n";

struct Frame {
  std::uint16_t type = 0;
  std::string payload;
};

// One client connection with a frame reader.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(connect_loopback(port)) {}
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send(std::uint16_t type, std::string_view payload) {
    const std::string frame = le_frame(type, payload);
    ASSERT_EQ(::write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }

  // The next frame within the limit; none at the limit or when the server closed.
  std::optional<Frame> next(Clock::duration limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      if (buffer_.size() >= 4) {
        const std::size_t length = static_cast<std::uint8_t>(buffer_[0]) | (static_cast<std::uint8_t>(buffer_[1]) << 8);
        if (buffer_.size() >= 4 + length) {
          Frame frame{static_cast<std::uint16_t>(static_cast<std::uint8_t>(buffer_[2]) |
                                                 (static_cast<std::uint8_t>(buffer_[3]) << 8)),
                      buffer_.substr(4, length)};
          buffer_.erase(0, 4 + length);
          return frame;
        }
      }
      if (closed_ || !fill(deadline)) return std::nullopt;
    }
  }

  // Frames until one of the type arrives (included); none when it never does.
  std::optional<std::vector<Frame>> until(std::uint16_t type, Clock::duration limit = 10s) {
    std::vector<Frame> frames;
    const auto deadline = Clock::now() + limit;
    while (auto frame = next(deadline - Clock::now())) {
      frames.push_back(*frame);
      if (frame->type == type) return frames;
    }
    return std::nullopt;
  }

 private:
  bool fill(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

std::string login_payload(std::string_view nick, std::string_view password) {
  return std::string(nick) + " " + std::string(password) + " 6699 \"e2e-client 1.0\" 3";
}

class LoginEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { prepare(false); }

  // The data root; with `consent`, users must accept the terms.
  void prepare(bool consent) {
    root = scratch / "root";
    port = free_loopback_port();
    ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(
        root, port,
        [this, consent](open_nap_settings::OpenNapSettings& settings) {
          settings.stats_push_secs = stats_push_secs;
          if (consent) {
            settings.consent.enabled = true;
            settings.consent.body = "Reply {phrase} to go on.";
            settings.consent.accept_phrase = "agree";
          }
          settings.login_timeout = open_nap_settings::LoginTimeout{20, 0};
          settings.allow_unregistered = true;
          settings.unregistered_level = 1;
          // Every client here comes from 127.0.0.1: a refusal must not hold the next login back.
          settings.reconnect_cooldown_enabled = false;
          settings.motd = "Hello $user$\nLine two";
        },
        [](const db::MainDatabase& database) {
          accounts::AccountWrite bob;
          bob.level = 1;
          bob.username = "bob";
          bob.credential = protocol::SecretBytes(protocol::Bytes::copy_of("bob-secret"));
          bob.created_by = "e2e";
          bob.last_set_by = "e2e";
          bob.new_id = db::random_uuid_v4().value_or(accounts::AccountId{1});
          auto registered = accounts::register_or_update_account(database, bob);
          ASSERT_TRUE(registered) << registered.error().debug_string();
        }));
  }

  ScratchDir scratch;
  std::filesystem::path root;
  std::uint16_t port = 0;
  std::uint64_t stats_push_secs = 60;
};

// The shortest statistics period, so that a logged-in client sees the push within the test.
class StatisticsPushEndToEnd : public LoginEndToEnd {
 protected:
  StatisticsPushEndToEnd() { stats_push_secs = 15; }
};

TEST_F(LoginEndToEnd, ClientsLogInAreRefusedAndLeave) {
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();

  // An unregistered login: 2, then 3 with the e-mail text, then the message of the day.
  Client alice(port);
  ASSERT_TRUE(alice.connected());
  alice.send(2, login_payload("alice", "any"));
  auto ack = alice.next();
  ASSERT_TRUE(ack) << server.err_text();
  EXPECT_EQ(ack->type, 3);
  EXPECT_EQ(ack->payload, "anon@e2e.example");
  std::vector<std::string> lines;
  while (auto line = alice.next()) {
    if (line->type == 621) lines.push_back(line->payload);
    if (line->payload == "Line two") break;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Hello alice"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Line two"), lines.end());

  // A registered name with a wrong password: the login error (0).
  {
    Client wrong(port);
    wrong.send(2, login_payload("bob", "not-it"));
    auto refused = wrong.next();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, 0);
  }
  // The right password.
  Client bob(port);
  bob.send(2, login_payload("bob", "bob-secret"));
  auto bob_ack = bob.next();
  ASSERT_TRUE(bob_ack);
  EXPECT_EQ(bob_ack->type, 3);

  // A duplicate from the same address: the holder has never answered a liveness ping, so it is
  // no ghost; it stays, and is told of the attempt (748, as a User).
  {
    Client second(port);
    second.send(2, login_payload("alice", "other"));
    auto refused = second.next();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, 0);
    EXPECT_TRUE(alice.until(748, 5s).has_value());
  }
  // An unusable nickname is named in its refusal.
  {
    Client bad(port);
    bad.send(2, login_payload("bad\\name", "pw"));
    auto refused = bad.next();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, 0);
    EXPECT_NE(refused->payload.find("bad\\name"), std::string::npos) << refused->payload;
  }
  // Leaving frees the name at once: the next login of it is accepted.
  alice.close();
  std::optional<Frame> again_ack;
  {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      Client again(port);
      again.send(2, login_payload("alice", "any"));
      again_ack = again.next();
      if (again_ack && again_ack->type == 3) break;
      ::usleep(20000);
    }
  }
  ASSERT_TRUE(again_ack);
  EXPECT_EQ(again_ack->type, 3);

  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

// A logged-in client asks whois about another online user (604) and about a name nobody has
// (the unknown-user and not-online notices).
TEST_F(LoginEndToEnd, WhoisOfAnOnlineAndAnUnknownUser) {
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();
  Client bob(port);
  bob.send(2, login_payload("bob", "bob-secret"));
  auto bob_ack = bob.next();
  ASSERT_TRUE(bob_ack) << server.err_text();
  EXPECT_EQ(bob_ack->type, 3);
  Client alice(port);
  alice.send(2, login_payload("alice", "any"));
  auto alice_ack = alice.next();
  ASSERT_TRUE(alice_ack) << server.err_text();
  EXPECT_EQ(alice_ack->type, 3);

  alice.send(603, "BOB");
  auto answer = alice.until(604);
  ASSERT_TRUE(answer) << server.err_text();
  const std::string& whois = answer->back().payload;
  // The level text carries the point balance here (the data root's points are on).
  EXPECT_TRUE(whois.starts_with("BOB \"User")) << whois;
  EXPECT_TRUE(whois.ends_with(" 3 \"e2e-client 1.0\"")) << whois << ": ten fields, no address for a User";

  alice.send(603, "nobody");
  std::vector<std::string> notices;
  while (notices.size() < 2) {
    auto frame = alice.next();
    ASSERT_TRUE(frame) << server.err_text();
    if (frame->type == 404) notices.push_back(frame->payload);
  }
  // The server speaks its protocol language (Japanese here): the unknown-user notice names the
  // user, the not-online notice follows.
  EXPECT_NE(notices[0].find("nobody"), std::string::npos) << notices[0];
  EXPECT_EQ(notices[1].find("nobody"), std::string::npos) << notices[1];

  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

// Before login a client asks whether nicknames are free (message 7) and whether a nickname and
// password would be accepted (message 11).
TEST_F(LoginEndToEnd, NicknameAndPasswordChecksBeforeLogin) {
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();

  Client client(port);
  ASSERT_TRUE(client.connected());
  const struct {
    std::uint16_t type;
    std::string_view payload;
    std::uint16_t answer;
  } asks[] = {
      {7, "carol", 8},               // free
      {7, "bob", 9},                 // registered
      {7, "bad name", 10},           // not a user name
      {11, "bob bob-secret", 12},    // the right password
      {11, "bob not-it", 0},         // a wrong one: the login error
  };
  for (const auto& ask : asks) {
    SCOPED_TRACE(std::string(ask.payload));
    client.send(ask.type, ask.payload);
    const auto answer = client.next();
    ASSERT_TRUE(answer) << server.err_text();
    EXPECT_EQ(answer->type, ask.answer);
    if (ask.answer != 0) {
      EXPECT_EQ(answer->payload, "");
    }
  }

  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

// While command execution does not run share commands yet, a logged-in client's search and
// browse are still ended with their terminal frames (202, and 213 with the request).
TEST_F(LoginEndToEnd, SearchAndBrowseEndWithTheirTerminalFrames) {
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();

  Client dave(port);
  ASSERT_TRUE(dave.connected());
  dave.send(2, login_payload("dave", "any"));
  ASSERT_TRUE(dave.until(3)) << server.err_text();
  dave.send(200, "FILENAME CONTAINS \"song\" MAX_RESULTS 10");
  const auto searched = dave.until(202);
  ASSERT_TRUE(searched) << server.err_text();
  EXPECT_EQ(searched->back().payload, "");
  dave.send(211, "erin");
  const auto browsed = dave.until(213);
  ASSERT_TRUE(browsed) << server.err_text();
  EXPECT_EQ(browsed->back().payload, "erin");

  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

// Two logged-in clients: one keeps an ignore list (add, list, remove, clear), and the other's
// ping reaches it only while it is not ignored; a ping to nobody is answered as not online.
TEST_F(LoginEndToEnd, IgnoreListsAndPingsBetweenTwoClients) {
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();

  Client erin(port);
  Client finn(port);
  erin.send(2, login_payload("erin", "any"));
  ASSERT_TRUE(erin.until(3)) << server.err_text();
  finn.send(2, login_payload("finn", "any"));
  ASSERT_TRUE(finn.until(3)) << server.err_text();

  erin.send(322, "Finn");
  auto added = erin.until(322);
  ASSERT_TRUE(added) << server.err_text();
  EXPECT_EQ(added->back().payload, "Finn");
  erin.send(320, "");
  auto listed = erin.until(320);
  ASSERT_TRUE(listed) << server.err_text();
  ASSERT_GE(listed->size(), 2u);
  EXPECT_EQ((*listed)[listed->size() - 2].type, 321);
  EXPECT_EQ((*listed)[listed->size() - 2].payload, "finn");
  EXPECT_EQ(listed->back().payload, "1");

  // A User's ping to someone who ignores him comes back as "not online" (in the server's
  // language; the text is checked byte for byte where it is built).
  finn.send(751, "erin");
  auto refused = finn.until(404);
  ASSERT_TRUE(refused) << server.err_text();
  EXPECT_NE(refused->back().payload.find("erin"), std::string::npos);

  erin.send(323, "finn");
  auto removed = erin.until(323);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->back().payload, "finn");
  finn.send(751, "erin");
  auto pinged = erin.until(751);
  ASSERT_TRUE(pinged) << server.err_text();
  EXPECT_EQ(pinged->back().payload, "finn");
  erin.send(326, "");
  auto cleared = erin.until(326);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->back().payload, "0");

  finn.send(751, "nobody");
  auto absent = finn.until(404);
  ASSERT_TRUE(absent);
  EXPECT_NE(absent->back().payload.find("nobody"), std::string::npos);
  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

// A logged-in client keeps a hot list (an online user is acknowledged and announced with its link
// speed, an offline one only acknowledged), asks another user's link speed and the network
// statistics, which count both users.
TEST_F(LoginEndToEnd, ALoggedInClientListsUsersAndAsksForTheStatistics) {
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();

  Client dave(port);
  Client erin(port);
  ASSERT_TRUE(dave.connected() && erin.connected());
  dave.send(2, login_payload("dave", "any"));
  ASSERT_TRUE(dave.until(3)) << server.err_text();
  erin.send(2, login_payload("erin", "any"));
  ASSERT_TRUE(erin.until(3)) << server.err_text();

  dave.send(207, "erin");
  const auto acknowledged = dave.until(209);
  ASSERT_TRUE(acknowledged) << server.err_text();
  ASSERT_GE(acknowledged->size(), 2u);
  EXPECT_EQ((*acknowledged)[acknowledged->size() - 2].type, 301);
  EXPECT_EQ((*acknowledged)[acknowledged->size() - 2].payload, "erin");
  EXPECT_EQ(acknowledged->back().payload, "erin 3");
  dave.send(207, "frank");
  const auto offline = dave.until(301);
  ASSERT_TRUE(offline) << server.err_text();
  EXPECT_EQ(offline->back().payload, "frank");

  dave.send(600, "erin");
  const auto speed = dave.until(601);
  ASSERT_TRUE(speed) << server.err_text();
  EXPECT_EQ(speed->back().payload, "erin 3");

  dave.send(214, "");
  const auto stats = dave.until(214);
  ASSERT_TRUE(stats) << server.err_text();
  EXPECT_EQ(stats->back().payload, "2 0 0");

  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

// A client whose address a deny-always access rule names is refused with a login error instead
// of the acknowledgement it would get otherwise.
TEST_F(LoginEndToEnd, AClientFromAnAddressAnAccessRuleDeniesIsRefused) {
  {
    auto connection = db::configure_connection(root / "main.sqlite");
    ASSERT_TRUE(connection) << connection.error().message();
    ASSERT_TRUE(db::execute_batch(*connection,
                                  "INSERT INTO access_control_rules (value, kind, action, enabled) "
                                  "VALUES ('127.0.0.1', 'ipv4', 'deny-always', 1)")
                    .has_value());
  }
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();

  Client client(port);
  ASSERT_TRUE(client.connected());
  client.send(2, login_payload("alice", "any"));
  const auto refused = client.next();
  ASSERT_TRUE(refused) << server.err_text();
  EXPECT_EQ(refused->type, 0);
  EXPECT_FALSE(refused->payload.empty());

  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

// A logged-in client receives the network statistics (214) with the liveness probe (751
// "server") behind it within one push period of the server's start.
TEST_F(StatisticsPushEndToEnd, ALoggedInClientReceivesTheStatistics) {
  const auto started = Clock::now();
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();

  Client alice(port);
  ASSERT_TRUE(alice.connected());
  alice.send(2, login_payload("alice", "any"));
  auto frames = alice.until(214, 20s);
  ASSERT_TRUE(frames) << server.err_text();
  EXPECT_LE(Clock::now() - started, 20s);
  // One user online, no shares and no links; the size in whole GiB.
  EXPECT_EQ(frames->back().payload, "1 0 0");
  auto probe = alice.next(5s);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->type, 751);
  EXPECT_EQ(probe->payload, "server");

  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

// Two logged-in clients exchange private messages; a message to a user who is not online is
// stored by MsgServ and handed to that user at the next login.
TEST_F(LoginEndToEnd, LoggedInClientsExchangePrivateMessages) {
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();
  // Reads frames until one of the type whose payload starts with `head` and holds `part`.
  const auto wait_for = [](Client& client, std::uint16_t type, std::string_view head, std::string_view part = {}) {
    while (auto frame = client.next()) {
      if (frame->type == type && frame->payload.starts_with(head) &&
          frame->payload.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  };

  Client alice(port);
  Client bob(port);
  ASSERT_TRUE(alice.connected() && bob.connected());
  alice.send(2, login_payload("alice", "any"));
  ASSERT_TRUE(alice.until(3)) << server.err_text();
  bob.send(2, login_payload("bob", "bob-secret"));
  ASSERT_TRUE(bob.until(3)) << server.err_text();

  alice.send(205, "BOB hello bob");
  EXPECT_TRUE(wait_for(bob, 205, "alice hello bob")) << server.err_text();
  bob.send(205, "alice hi alice");
  EXPECT_TRUE(wait_for(alice, 205, "bob hi alice")) << server.err_text();

  // The server speaks its protocol language (Japanese here): the notices are matched by form.
  alice.send(205, "carol see you later");
  EXPECT_TRUE(wait_for(alice, 404, "", "carol")) << server.err_text();
  EXPECT_TRUE(wait_for(alice, 205, "MsgServ ")) << server.err_text();

  Client carol(port);
  carol.send(2, login_payload("carol", "any"));
  EXPECT_TRUE(wait_for(carol, 205, "alice ", "see you later")) << server.err_text();

  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

class LoginWithConsentEndToEnd : public LoginEndToEnd {
 protected:
  void SetUp() override { prepare(true); }
};

// While the terms must be accepted, a login is followed by the consent notice; the frames the
// client sends after login reach command execution and are answered.
TEST_F(LoginWithConsentEndToEnd, TheConsentNoticeFollowsTheLoginAndLoggedInFramesAreAnswered) {
  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();

  Client carol(port);
  ASSERT_TRUE(carol.connected());
  carol.send(2, login_payload("carol", "any"));
  const auto welcome = carol.until(205);
  ASSERT_TRUE(welcome) << server.err_text();
  EXPECT_EQ(welcome->front().type, 3);
  EXPECT_EQ(welcome->back().payload, "LoginIMBot Reply agree to go on.");

  // A server-statistics request (the one user online, no shares), then a speed out of range and
  // a hot-list change without a name: both answered with their notices.
  carol.send(214, "");
  carol.send(700, "99");
  carol.send(207, "");
  const auto stats = carol.next();
  ASSERT_TRUE(stats) << server.err_text();
  EXPECT_EQ(stats->type, 214);
  EXPECT_EQ(stats->payload, "1 0 0");
  for (int i = 0; i < 2; ++i) {
    const auto answer = carol.next();
    ASSERT_TRUE(answer) << server.err_text();
    EXPECT_EQ(answer->type, 404);
  }
  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

}  // namespace login_end_to_end
}  // namespace korvane::end_to_end
