#include "guild/handshake/guild_initiator.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "../../storage/db/temp_database.hpp"
#include "../guild_test_frame.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::guild {
namespace {

// One frame read from a blocking socket; none at the end of the stream.
std::optional<std::pair<std::uint16_t, std::string>> read_frame(int fd) {
  unsigned char head[4];
  if (::recv(fd, head, 4, MSG_WAITALL) != 4) return std::nullopt;
  std::string payload(static_cast<std::size_t>(head[0] | (head[1] << 8)), '\0');
  if (!payload.empty() && ::recv(fd, payload.data(), payload.size(), MSG_WAITALL) != static_cast<ssize_t>(payload.size())) {
    return std::nullopt;
  }
  return std::pair<std::uint16_t, std::string>(static_cast<std::uint16_t>(head[2] | (head[3] << 8)), payload);
}

// A peer on a loopback port that reads the Hello, answers with one frame of the type and payload
// given, reads the one frame the initiator sends next (if any) and closes.
class FakeAcceptor {
 public:
  FakeAcceptor(std::string answer, std::uint16_t answer_type) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread_ = std::thread([this, answer = std::move(answer), answer_type] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      hello = read_frame(fd);
      const std::string frame = guild_test_frame(answer_type, answer);
      (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
      after = read_frame(fd);
      ::close(fd);
    });
  }
  ~FakeAcceptor() {
    finish();
    ::close(listener_);
  }

  // Waits until the peer has read what the initiator sent and closed: `hello` and `after` are
  // written by the peer's thread, and the initiator may return before that thread has read them.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port = 0;
  std::optional<std::pair<std::uint16_t, std::string>> hello, after;

 private:
  int listener_ = -1;
  std::thread thread_;
};

class GuildInitiatorTest : public ::testing::Test {
 protected:
  GuildHandshakeFailure fail(std::uint16_t port) {
    GuildDialPlan plan;
    plan.hostname = "Beta";
    plan.dial_address = "127.0.0.1";
    plan.port = port;
    plan.key = protocol::SecretBytes(std::string_view("0123456789abcdef"));
    plan.enabled = true;
    auto outcome = rt::block_on(runtime, guild_handshake_as_initiator(*service, plan));
    EXPECT_FALSE(outcome);
    return outcome ? GuildHandshakeFailure{} : outcome.error();
  }

  db::testing::TempDatabase temp;
  db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
  std::shared_ptr<GuildService> service = new_guild_service(GuildServiceInputs{database, {"alpha", ""}});
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(GuildInitiatorTest, AReplyThatDoesNotFitIsRefusedAndAPeersRefusalIsTakenAsItsOwn) {
  const std::string nonce(32, 'b');
  struct Case {
    std::string name;
    std::uint16_t type;
    std::string answer;
    std::string detail;
    std::uint8_t code;
    GuildReasonSource source;
    std::optional<std::string> refusal_sent;
  };
  const Case cases[] = {
      {"another name", 9001, "1 beta2 " + nonce + " chat -", "acceptor-name-mismatch", 12, GuildReasonSource::Local, "12"},
      {"another version", 9001, "2 BETA " + nonce + " chat -", "chosen-version-out-of-range", 3, GuildReasonSource::Local,
       "3"},
      {"refused", 9006, "4", "", 4, GuildReasonSource::Remote, std::nullopt},
      {"closed after the proof", 9001, "1 BETA " + nonce + " - -", "handshake-read", 8, GuildReasonSource::Network,
       std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<FakeAcceptor> peer(std::in_place, c.answer, c.type);
    const GuildHandshakeFailure failure = fail(peer->port);
    EXPECT_EQ(failure.reason.detail, c.detail) << c.name;
    EXPECT_EQ(failure.reason.code, c.code) << c.name;
    EXPECT_EQ(failure.reason.source, c.source) << c.name;
    peer->finish();
    auto hello = peer->hello;
    auto after = peer->after;
    peer.reset();
    ASSERT_TRUE(hello) << c.name;
    EXPECT_EQ(hello->first, 9000);
    EXPECT_TRUE(hello->second.starts_with("GUILD 1 1 alpha ")) << hello->second;
    if (c.refusal_sent) {
      ASSERT_TRUE(after) << c.name;
      EXPECT_EQ(after->first, 9006) << c.name;
      EXPECT_EQ(after->second.substr(0, after->second.find(' ')), *c.refusal_sent) << c.name;
    } else if (c.name == "closed after the proof") {
      ASSERT_TRUE(after);
      EXPECT_EQ(after->first, 9002);  // the proof, then the peer went away
    } else {
      EXPECT_FALSE(after) << c.name;
    }
  }
}

TEST_F(GuildInitiatorTest, NoListenerIsAConnectFailure) {
  std::uint16_t closed_port = 0;
  {
    FakeAcceptor once("", 9001);
    closed_port = once.port;
    // Taken by a connection that goes away at once, so nobody listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(closed_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  const GuildHandshakeFailure failure = fail(closed_port);
  EXPECT_EQ(failure.reason.detail, "connect-failed");
  EXPECT_EQ(failure.reason.code, 8);
  EXPECT_FALSE(failure.refusal);
}

}  // namespace
}  // namespace korvane::guild
