#include "links/sessions/handshake/link_frame_io.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <gtest/gtest.h>

#include "../loopback_connection.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link {
namespace {

namespace asio = boost::asio;

using testing::Connection;

std::string header(std::size_t length, std::uint16_t type, bool big_endian) {
  const auto l = static_cast<std::uint16_t>(length);
  return big_endian ? std::string{static_cast<char>(l >> 8), static_cast<char>(l & 0xFF), static_cast<char>(type >> 8),
                                  static_cast<char>(type & 0xFF)}
                    : std::string{static_cast<char>(l & 0xFF), static_cast<char>(l >> 8), static_cast<char>(type & 0xFF),
                                  static_cast<char>(type >> 8)};
}

TEST(LinkFrameRead, APayloadUpToTheLimitIsReadInEitherByteOrder) {
  rt::Runtime threads;
  for (const bool big_endian : {false, true}) {
    Connection link(threads);
    link.send(header(8, 8005, big_endian) + "12345678");
    std::atomic<std::uint64_t> received{0};
    const auto frame = rt::block_on(
        threads, read_link_frame(link.socket, std::chrono::seconds(5), 8, big_endian, &received));
    ASSERT_TRUE(frame) << big_endian;
    EXPECT_EQ(frame->type, 8005);
    EXPECT_EQ(frame->payload.view(), "12345678");
    EXPECT_EQ(received.load(), 12u);
  }
}

TEST(LinkFrameRead, AHeaderAnnouncingMoreThanTheLimitIsNotReadOn) {
  rt::Runtime threads;
  Connection link(threads);
  link.send(header(9, 8005, true) + "123456789");
  std::atomic<std::uint64_t> received{0};
  EXPECT_FALSE(rt::block_on(threads, read_link_frame(link.socket, std::chrono::seconds(5), 8, true, &received)));
  EXPECT_EQ(received.load(), 4u) << "only the header was read";
  std::string rest(9, '\0');
  asio::read(link.socket, asio::buffer(rest));
  EXPECT_EQ(rest, "123456789");
}

TEST(LinkFrameRead, NoWholeFrameGivesNone) {
  rt::Runtime threads;
  {
    Connection ended(threads);
    ended.send(header(8, 8005, true) + "1234");
    ::shutdown(ended.far(), SHUT_WR);
    EXPECT_FALSE(rt::block_on(threads, read_link_frame(ended.socket, std::chrono::seconds(5), 8, true)));
  }
  Connection silent(threads);
  silent.send(header(8, 8005, true));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(rt::block_on(threads, read_link_frame(silent.socket, std::chrono::milliseconds(50), 8, true)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
}

TEST(LinkFrameWrite, WritesByItsDeadlineAndCountsWhatWentOut) {
  rt::Runtime threads;
  Connection link(threads);
  std::atomic<std::uint64_t> sent{0};
  const auto late = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  EXPECT_FALSE(rt::block_on(threads, write_link_bytes(link.socket, protocol::Bytes::copy_of("late"), late, &sent)));
  EXPECT_EQ(sent.load(), 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  EXPECT_TRUE(rt::block_on(threads, write_link_bytes(link.socket, protocol::Bytes::copy_of("frame"), deadline, &sent)));
  EXPECT_EQ(sent.load(), 5u);
  std::string got(5, '\0');
  asio::read(link.far_end, asio::buffer(got));
  EXPECT_EQ(got, "frame");
}

// Fills what the connection takes without waiting, as a link's writer does for a peer that
// stopped reading; the bytes taken.
std::size_t fill_link_socket(LinkSocket& socket) {
  const std::string chunk(65536, 'x');
  std::size_t taken = 0;
  while (true) {
    const auto sent = ::send(socket.native_handle(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent <= 0) return taken;
    taken += static_cast<std::size_t>(sent);
  }
}

struct FarEndRead {
  std::size_t bytes = 0;
  bool ended = false;  // the end of input or a reset came within the bound
};

// What the far end reads until its end, or until the bound passed.
FarEndRead read_to_end(int fd, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  FarEndRead read;
  char buffer[65536];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return read;
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      read.ended = true;
      return read;
    }
    read.bytes += static_cast<std::size_t>(got);
  }
}

// A link's connection ended with bytes it had not yet delivered, its far end reading only from
// then on. A peer that kept its window gets every byte and then the end of a close; one that
// shrank its window and stopped reading would get the end of a close only once the kernel had
// fed it every byte at the pace of its timers (minutes), so an abort ends it at once with what
// it already held.
TEST(LinkSocketEnd, ACloseDeliversWhatTheConnectionHeldAndAnAbortEndsAStalledPeerAtOnce) {
  struct Case {
    const char* name;
    bool stalled;
    void (*end)(LinkSocket&);
    bool every_byte;
  };
  const Case cases[] = {
      {"closed, the peer kept its window", false, close_link_socket, true},
      {"aborted, the peer shrank its window", true, abort_link_socket, false},
  };
  rt::Runtime threads;
  for (const Case& c : cases) {
    Connection link(threads);
    if (c.stalled) {
      const int tiny = 1024;
      ::setsockopt(link.far(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    }
    const std::size_t written = fill_link_socket(link.socket);
    ASSERT_GT(written, 0u) << c.name;
    c.end(link.socket);
    EXPECT_FALSE(link.socket.is_open()) << c.name;
    const int wide = 4 << 20;
    ::setsockopt(link.far(), SOL_SOCKET, SO_RCVBUF, &wide, sizeof wide);
    const FarEndRead read = read_to_end(link.far(), std::chrono::seconds(10));
    EXPECT_TRUE(read.ended) << c.name << ": " << read.bytes << " of " << written << " bytes read";
    if (c.every_byte) {
      EXPECT_EQ(read.bytes, written) << c.name;
    } else {
      EXPECT_LT(read.bytes, written) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvane::server_link
