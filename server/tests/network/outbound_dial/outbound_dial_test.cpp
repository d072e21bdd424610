// The outbound dial over loopback: the order of the addresses, falling through to the next one,
// the time limit of one attempt and the answer for no address.
#include "network/outbound_dial/outbound_dial.hpp"

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::outbound_dial::dial_test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

tcp::endpoint at(std::string_view address, std::uint16_t port) {
  return tcp::endpoint(asio::ip::make_address(address), port);
}

TEST(OutboundDialTest, IPv4AddressesComeFirstInTheResolversOrder) {
  const std::vector<tcp::endpoint> resolved{at("::1", 1), at("10.0.0.2", 2), at("fe80::1", 3), at("10.0.0.1", 4)};
  const std::vector<tcp::endpoint> tried{at("10.0.0.2", 2), at("10.0.0.1", 4), at("::1", 1), at("fe80::1", 3)};
  EXPECT_EQ(order_dial_addresses(resolved), tried);
}

// A host name that gives no address is told by a word of its own, never as the system's error.
TEST(OutboundDialTest, AFailedDialIsToldByTheWordOfWhatFailed) {
  const struct {
    std::error_code error;
    std::string_view word;
  } cases[] = {
      {std::error_code(EAI_NONAME, resolve_category()), "name_not_resolved"},
      {std::error_code(EAI_AGAIN, resolve_category()), "name_not_resolved"},
      {make_error_code(DialErrc::NoAddress), "name_not_resolved"},
      {std::make_error_code(std::errc::connection_refused), "connection_refused"},
      {std::make_error_code(std::errc::timed_out), "timed_out"},
      {std::error_code(EIO, std::system_category()), "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(dial_failure_word(c.error), c.word) << c.error.message();
}

class OutboundDialLoopbackTest : public ::testing::Test {
 protected:
  OutboundDialLoopbackTest() {
    listening.open(tcp::v4());
    listening.bind(at("127.0.0.1", 0));
    listening.listen();
    // A port that refuses: bound, never listening.
    refusing.open(tcp::v4());
    refusing.bind(at("127.0.0.1", 0));
  }

  DialResult run(rt::Awaitable<DialResult> dial) { return rt::block_on(runtime, std::move(dial)); }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  tcp::acceptor listening{runtime.context()};
  tcp::socket refusing{runtime.context()};
};

TEST_F(OutboundDialLoopbackTest, TheFirstAddressThatConnectsWins) {
  const auto open_port = listening.local_endpoint().port();
  const auto closed_port = refusing.local_endpoint().port();
  auto second = run(dial_addresses({at("127.0.0.1", closed_port), at("127.0.0.1", open_port)}, 2s));
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(second->remote_endpoint().port(), open_port);

  auto refused = run(dial_addresses({at("127.0.0.1", closed_port)}, 2s));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::connection_refused);

  auto none = run(dial_addresses({}, 2s));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), std::errc::invalid_argument);
  EXPECT_EQ(none.error().message(), "could not resolve to any address");

  // A literal address resolves to itself.
  auto literal = run(dial_outbound("127.0.0.1", open_port));
  ASSERT_TRUE(literal.has_value()) << literal.error().message();
  EXPECT_EQ(literal->remote_endpoint(), at("127.0.0.1", open_port));
}

TEST_F(OutboundDialLoopbackTest, AnAttemptThatDoesNotCompleteEndsAtItsLimit) {
  // A listener whose accept queue is full drops further SYNs, so a connect there hangs.
  tcp::acceptor full(runtime.context());
  full.open(tcp::v4());
  full.bind(at("127.0.0.1", 0));
  full.listen(0);
  std::vector<int> queued;
  const auto full_address = full.local_endpoint();
  for (int i = 0; i < 4; ++i) {
    queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    (void)::connect(queued.back(), full_address.data(), full_address.size());
  }
  const auto start = std::chrono::steady_clock::now();
  auto timed_out = run(dial_addresses({full.local_endpoint(), listening.local_endpoint()}, 300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(timed_out.has_value()) << timed_out.error().message();
  EXPECT_EQ(timed_out->remote_endpoint(), listening.local_endpoint());
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  for (const int fd : queued) ::close(fd);
}

}  // namespace
}  // namespace korvane::outbound_dial::dial_test
