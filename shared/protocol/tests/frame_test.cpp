#include "frame.hpp"

#include <gtest/gtest.h>

#include <string>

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
