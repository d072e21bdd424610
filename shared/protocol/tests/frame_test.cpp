#include "frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>

#include "arguments.hpp"

namespace korvane::protocol {
namespace {

std::string header(std::uint16_t length, std::uint16_t type) {
  return {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
          static_cast<char>(type & 0xFF), static_cast<char>(type >> 8)};
}

WireMessage message(std::uint16_t type, std::string payload) {
  return {.type = type, .payload = Bytes::from_string(std::move(payload))};
}

FrameDecoder decoder(std::size_t max_payload, std::size_t max_buffered) {
  return new_frame_decoder(max_payload, max_buffered).value();
}

TEST(EncodeFrame, WritesHeaderAndPayload) {
  EXPECT_EQ(encode_frame(message(2, "nick pass"), 100)->view(), header(9, 2) + "nick pass");
  EXPECT_EQ(encode_frame(message(0x1234, ""), 100)->view(), header(0, 0x1234));
  EXPECT_EQ(encode_frame(message(7, std::string(65535, 'x')), 65535)->size(), 65539u);
}

TEST(EncodeFrame, RefusesLimitsAndLongPayloads) {
  const auto wire_limit = encode_frame(message(1, ""), 65536);
  ASSERT_FALSE(wire_limit);
  EXPECT_EQ(wire_limit.error().message(), "max payload 65536 exceeds the u16 wire limit");

  const auto too_long = encode_frame(message(1, "abcd"), 3);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "payload length 4 exceeds configured maximum 3");
  EXPECT_EQ(too_long.error().debug(), "PayloadTooLarge { payload_length: 4, max_payload: 3 }");
}

TEST(AppendFrame, AppendsWhatEncodeFrameWritesOrNothing) {
  std::string out = "x";
  ASSERT_TRUE(append_frame(out, 2, "nick pass", 100).has_value());
  ASSERT_TRUE(append_frame(out, 0x1234, "", 100).has_value());
  EXPECT_EQ(out, "x" + header(9, 2) + "nick pass" + header(0, 0x1234));

  const auto too_long = append_frame(out, 1, "abcd", 3);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "payload length 4 exceeds configured maximum 3");
  ASSERT_FALSE(append_frame(out, 1, "", 65536));
  EXPECT_EQ(out, "x" + header(9, 2) + "nick pass" + header(0, 0x1234));
}

// The payload is written behind its reserved header: the frame is the builder's own buffer, and
// writing past the capacity given up front moves what is there into a larger one.
TEST(FrameBuilder, FinishesAsAFrameOrAMessage) {
  FrameBuilder small(4);
  push_argument(small, "nick");
  push_quoted_argument(small, "two words");
  push_decimal_argument(small, 6699);
  EXPECT_EQ(small.payload(), "nick \"two words\" 6699");
  const std::string payload(small.payload());
  const auto frame = std::move(small).finish_frame(2, 100);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->view(), header(static_cast<std::uint16_t>(payload.size()), 2) + payload);

  FrameBuilder exact(3);
  exact.append("abc");
  const char* written = exact.payload().data();
  const WireMessage built = std::move(exact).finish_message(404);
  EXPECT_EQ(built.type, 404);
  EXPECT_EQ(built.payload, "abc");
  EXPECT_EQ(built.payload.data(), written);

  FrameBuilder empty;
  EXPECT_EQ(std::move(empty).finish_frame(12, 0)->view(), header(0, 12));
}

TEST(FrameBuilder, KeepsTheLimitsOfEncodeFrame) {
  FrameBuilder too_long;
  too_long.append("abcd");
  const auto refused = std::move(too_long).finish_frame(1, 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug(), "PayloadTooLarge { payload_length: 4, max_payload: 3 }");
  FrameBuilder any;
  EXPECT_EQ(std::move(any).finish_frame(1, 65536).error().kind,
            FrameErrorKind::MaxPayloadExceedsWireLimit);
}

TEST(ErrorMessage, IsType404) {
  EXPECT_EQ(new_error_message(Bytes::copy_of("no")).type, 404);
  EXPECT_EQ(encode_error_message("no such user", 100)->view(), header(12, 404) + "no such user");
}

TEST(NewFrameDecoder, ChecksItsLimits) {
  const auto small = new_frame_decoder(100, 103);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().message(), "max buffered bytes 103 is smaller than required minimum 104");
  EXPECT_EQ(small.error().debug(), "MaxBufferedBytesTooSmall { max_buffered_bytes: 103, required: 104 }");
  EXPECT_TRUE(new_frame_decoder(100, 104));
  EXPECT_EQ(new_frame_decoder(65536, 1 << 20).error().kind, FrameErrorKind::MaxPayloadExceedsWireLimit);
}

TEST(DecodeFrame, ReturnsFramesInOrderAcrossPushes) {
  auto d = decoder(100, 1000);
  const std::string stream = header(3, 2) + "abc" + header(0, 7) + header(2, 404) + "hi";
  // Push one byte at a time: each frame appears only once its last byte is in.
  std::vector<WireMessage> out;
  for (char c : stream) {
    ASSERT_TRUE(push_frame_bytes(d, std::string_view(&c, 1)));
    while (auto next = decode_frame(d).value()) out.push_back(*next);
  }
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], message(2, "abc"));
  EXPECT_EQ(out[1], message(7, ""));
  EXPECT_EQ(out[2], message(404, "hi"));
  EXPECT_EQ(d.buffered(), 0u);
}

TEST(DecodeFrame, PayloadsStayValidAfterTheBufferMoves) {
  auto d = decoder(60000, 200000);
  ASSERT_TRUE(push_frame_bytes(d, header(5, 1) + "first"));
  const WireMessage kept = decode_frame(d).value().value();
  // Enough data to force a new receive buffer while `kept` still shares the old one.
  const std::string big(50000, 'z');
  ASSERT_TRUE(push_frame_bytes(d, header(50000, 2) + big));
  const WireMessage second = decode_frame(d).value().value();
  EXPECT_EQ(kept.payload, std::string_view("first"));
  EXPECT_EQ(second.payload, std::string_view(big));
}

// A moved-from decoder is empty and decodes what it is given next; the moved-to one carries on
// with the bytes it took over. Both by construction and by assignment, and for a failed one.
TEST(FrameDecoderMove, LeavesTheSourceEmptyAndUsable) {
  for (const bool assign : {false, true}) {
    SCOPED_TRACE(assign ? "assigned" : "constructed");
    auto a = decoder(100, 1000);
    ASSERT_TRUE(push_frame_bytes(a, header(3, 1) + "a"));
    auto b = decoder(5, 9);
    if (assign) {
      b = std::move(a);
    } else {
      auto moved = std::move(a);
      b = std::move(moved);
    }
    EXPECT_EQ(a.buffered(), 0u);
    EXPECT_FALSE(a.failed());
    EXPECT_EQ(a.max_payload(), 100u);
    ASSERT_TRUE(push_frame_bytes(a, header(2, 7) + "bc"));
    EXPECT_EQ(decode_frame(a).value(), message(7, "bc"));
    ASSERT_TRUE(push_frame_bytes(b, "bc"));
    EXPECT_EQ(decode_frame(b).value(), message(1, "abc"));
  }
  auto failed = decoder(1, 5);
  EXPECT_FALSE(push_frame_bytes(failed, "123456"));
  ASSERT_TRUE(failed.failed());
  auto took = std::move(failed);
  EXPECT_TRUE(took.failed());
  EXPECT_FALSE(failed.failed());
  EXPECT_TRUE(push_frame_bytes(failed, "12"));
}

TEST(DecodeFrame, OversizedHeaderFailsAtItsFourthByte) {
  auto d = decoder(100, 1000);
  const std::string oversized = header(101, 2);
  ASSERT_TRUE(push_frame_bytes(d, oversized.substr(0, 3)));
  EXPECT_EQ(decode_frame(d).value(), std::nullopt);
  ASSERT_TRUE(push_frame_bytes(d, oversized.substr(3)));
  const auto failed = decode_frame(d);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "payload length 101 exceeds configured maximum 100");
  EXPECT_TRUE(d.failed());
  EXPECT_EQ(d.buffered(), 0u);
  EXPECT_EQ(decode_frame(d).error().message(), "decoder is in a terminal failed state");
  EXPECT_EQ(push_frame_bytes(d, "x").error().kind, FrameErrorKind::DecoderFailed);
}

// A copy would share the receive buffer with the original.
static_assert(!std::is_copy_constructible_v<FrameDecoder>);
static_assert(!std::is_copy_assignable_v<FrameDecoder>);
static_assert(std::is_nothrow_move_constructible_v<FrameDecoder>);

// When the tail of the receive buffer has no room left, the unread bytes move to its front if no
// message holds the buffer any more, and to a fresh buffer otherwise: what a session keeps of a
// message must be a copy for its buffer to be reused.
// A decoder that has returned every byte lets go of its buffer: what a message keeps of it
// stays as it was while later frames arrive, whether one frame fills a push or comes in pieces.
TEST(PushFrameBytes, AnEmptiedDecoderLetsGoOfItsBufferAndNeverOverwritesAKeptSlice) {
  const std::string first = header(10000, 1) + std::string(10000, 'p');
  const std::string second = header(10000, 1) + std::string(10000, 'q');
  for (const std::size_t piece : {second.size(), std::size_t{4096}, std::size_t{3}}) {
    auto d = decoder(60000, 100000);
    ASSERT_TRUE(push_frame_bytes(d, first));
    auto m = decode_frame(d);
    ASSERT_TRUE(m && *m);
    const Bytes kept = (*m)->payload.slice(0, 4);
    EXPECT_EQ(d.buffered(), 0u);
    std::optional<WireMessage> again;
    for (std::size_t at = 0; at < second.size(); at += piece) {
      ASSERT_TRUE(push_frame_bytes(d, std::string_view(second).substr(at, piece)));
      auto decoded = decode_frame(d);
      ASSERT_TRUE(decoded);
      if (*decoded) again = std::move(**decoded);
    }
    ASSERT_TRUE(again) << piece;
    EXPECT_EQ(again->payload.view(), std::string(10000, 'q')) << piece;
    EXPECT_EQ(kept.view(), "pppp") << piece;
  }
}

TEST(PushFrameBytes, OverflowFailsForGood) {
  auto d = decoder(10, 20);
  ASSERT_TRUE(push_frame_bytes(d, std::string(15, 'a')));
  const auto overflow = push_frame_bytes(d, std::string(6, 'b'));
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "buffer capacity 20 exceeded by 15 buffered and 6 incoming bytes");
  EXPECT_EQ(overflow.error().debug(),
            "BufferCapacityExceeded { buffered: 15, incoming: 6, max_buffered_bytes: 20 }");
  EXPECT_EQ(d.buffered(), 0u);
  EXPECT_EQ(push_frame_bytes(d, "x").error().kind, FrameErrorKind::DecoderFailed);
}

TEST(PushFrameBytes, FillsExactlyToTheLimit) {
  auto d = decoder(10, 20);
  EXPECT_TRUE(push_frame_bytes(d, std::string(20, 'a')));
  EXPECT_FALSE(push_frame_bytes(d, "b"));
}

}  // namespace
}  // namespace korvane::protocol
