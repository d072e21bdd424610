// The real binary logs clients in over TCP: an unregistered login with its message of the day,
// a registered login with a wrong and then the right password, a duplicate login (the holder
// answers the server's liveness probe, so it stays), an unusable nickname, a disconnect that
// frees the name at once, and SIGTERM ending with exit code 0; before login, the nickname and
// password checks; the network statistics pushed to a logged-in client.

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

namespace korvane::lib::testing {
namespace login_end_to_end {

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

  // A server-statistics request (no answer yet), then a speed out of range and a hot-list
  // change without a name: both answered with their notices.
  carol.send(214, "");
  carol.send(700, "99");
  carol.send(207, "");
  for (int i = 0; i < 2; ++i) {
    const auto answer = carol.next();
    ASSERT_TRUE(answer) << server.err_text();
    EXPECT_EQ(answer->type, 404);
  }
  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0) << served.err;
}

}  // namespace login_end_to_end
}  // namespace korvane::lib::testing
