#include "links/sessions/handshake/link_frame_io.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace korvane::server_link
