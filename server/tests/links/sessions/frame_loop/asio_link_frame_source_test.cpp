#include "links/sessions/frame_loop/asio_link_frame_source.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../loopback_connection.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link {
namespace {

using Clock = std::chrono::steady_clock;

using testing::Connection;

struct Piece {
  LinkReadStatus status = LinkReadStatus::Failed;
  std::string bytes;
};

Piece read_piece(rt::Runtime& threads, AsioLinkFrameSource& source, std::size_t size,
                 std::optional<Clock::time_point> deadline = std::nullopt) {
  Piece piece;
  piece.bytes.assign(size, '\0');
  auto read = source.read_exact(std::span(reinterpret_cast<unsigned char*>(piece.bytes.data()), size), deadline);
  piece.status = rt::block_on(threads, std::move(read));
  return piece;
}

// Reads ahead through a buffer smaller than the pieces: pieces that span refills, several in one
// write and one whose bytes arrive in two writes come out exactly, in order.
TEST(AsioLinkFrameSource, PiecesComeOutExactlyWhateverTheWritesAndTheBuffer) {
  rt::Runtime threads;
  Connection connection(threads);
  AsioLinkFrameSource source(connection.socket, 5);
  connection.send("abcdefghijklmnopqrstu");
  const std::vector<std::string> expected{"abcd", "efghijklmnop", "q", "rstu"};
  for (const auto& bytes : expected) {
    const Piece piece = read_piece(threads, source, bytes.size(), Clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(piece.status, LinkReadStatus::Done) << bytes;
    EXPECT_EQ(piece.bytes, bytes);
  }
  connection.send("0123");
  auto second = std::thread([&] { connection.send("456789"); });
  const Piece spanning = read_piece(threads, source, 10);
  second.join();
  EXPECT_EQ(spanning.status, LinkReadStatus::Done);
  EXPECT_EQ(spanning.bytes, "0123456789");
}

TEST(AsioLinkFrameSource, TheEndOfTheStreamAndThePassedDeadlineAreToldApart) {
  rt::Runtime threads;
  {
    Connection connection(threads);
    AsioLinkFrameSource source(connection.socket);
    const Piece waited = read_piece(threads, source, 4, Clock::now() + std::chrono::milliseconds(50));
    EXPECT_EQ(waited.status, LinkReadStatus::TimedOut);
    EXPECT_EQ(read_piece(threads, source, 4, Clock::now() - std::chrono::seconds(1)).status,
              LinkReadStatus::TimedOut);
  }
  Connection connection(threads);
  AsioLinkFrameSource source(connection.socket);
  connection.send("ab");
  connection.far_end.close();
  EXPECT_EQ(read_piece(threads, source, 4).status, LinkReadStatus::EndOfStream);
}

}  // namespace
}  // namespace korvane::server_link
