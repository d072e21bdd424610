#include "protocol/ncp_compression/frame_compression.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace korvane::ncp_compression {
namespace {

constexpr std::size_t kMaxPayload = 2048;

std::string frame(std::uint16_t type, const std::string& payload) {
  std::string out;
  out.push_back(static_cast<char>(payload.size() & 0xFF));
  out.push_back(static_cast<char>(payload.size() >> 8));
  out.push_back(static_cast<char>(type & 0xFF));
  out.push_back(static_cast<char>(type >> 8));
  return out + payload;
}

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A 201 search result line that compresses well when repeated.
const std::string kResult = frame(201, "alice \"C:\\music\\song.mp3\" 0123456789abcdef 4000000 128 44100 240");

std::string inflate(std::string_view compressed, std::size_t expected_size) {
  std::string out(expected_size + 1, '\0');
  uLongf length = static_cast<uLongf>(out.size());
  const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                                reinterpret_cast<const Bytef*>(compressed.data()),
                                static_cast<uLong>(compressed.size()));
  EXPECT_EQ(status, Z_OK);
  out.resize(length);
  return out;
}

// Expands every 9230 frame of the output again; the result must equal the input batch.
std::string expand(std::string_view output, std::vector<std::size_t>& compressed_sizes) {
  std::string restored;
  std::string_view cursor = output;
  while (const auto f = next_frame_in_bytes(cursor)) {
    if (f->type == protocol::kNcpCompressedRunType) {
      compressed_sizes.push_back(f->payload.size());
      restored += inflate(f->payload, 65536);
    } else {
      restored += f->frame;
    }
  }
  restored += cursor;
  return restored;
}

TEST(NextFrameInBytes, ReadsCompleteFramesOnly) {
  const std::string bytes = frame(404, "hi") + std::string("\x05\x00\xC9\x00" "ab", 6);
  std::string_view cursor = bytes;
  const auto first = next_frame_in_bytes(cursor);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, 404);
  EXPECT_EQ(first->payload, "hi");
  EXPECT_EQ(first->frame, frame(404, "hi"));
  EXPECT_FALSE(next_frame_in_bytes(cursor));
  EXPECT_EQ(cursor.size(), 6u);
  std::string_view short_cursor = std::string_view("\x00\x00\x01", 3);
  EXPECT_FALSE(next_frame_in_bytes(short_cursor));
}

TEST(CompressOutgoingFrames, LeavesUncompressibleBatchesAlone) {
  EXPECT_FALSE(compress_outgoing_frames(frame(404, "no such user"), kMaxPayload, 64));
  EXPECT_FALSE(compress_outgoing_frames("", kMaxPayload, 64));
  // Types 203 to 211 are never grouped, however well they would compress.
  std::string others;
  for (std::uint16_t type = 203; type <= 211; ++type) others += repeat(frame(type, repeat("x", 80)), 5);
  EXPECT_FALSE(compress_outgoing_frames(others, kMaxPayload, 64));
  // A run below the minimum size stays as it is.
  EXPECT_FALSE(compress_outgoing_frames(repeat(kResult, 3), kMaxPayload, 3 * kResult.size() + 1));
}

TEST(CompressOutgoingFrames, PacksARunIntoOneFrameThatInflatesToTheOriginal) {
  const std::string batch = repeat(kResult, 20);
  const auto output = compress_outgoing_frames(batch, kMaxPayload, 64);
  ASSERT_TRUE(output);
  std::string_view cursor = output->view();
  const auto only = next_frame_in_bytes(cursor);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->type, protocol::kNcpCompressedRunType);
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(inflate(only->payload, batch.size()), batch);
}

TEST(CompressOutgoingFrames, KeepsOrderAroundOtherFramesAndATrailingPartialFrame) {
  const std::string end_of_results = frame(202, "");
  const std::string browse = repeat(frame(212, "bob \"D:\\share\\file.ogg\" 00ff 1000 160 48000 300"), 10);
  const std::string partial("\x20\x00\xC9\x00" "abc", 7);
  const std::string batch = repeat(kResult, 10) + end_of_results + frame(404, "notice") +
                            browse + frame(213, "") + partial;
  const auto output = compress_outgoing_frames(batch, kMaxPayload, 64);
  ASSERT_TRUE(output);
  std::vector<std::size_t> sizes;
  EXPECT_EQ(expand(output->view(), sizes), batch);
  EXPECT_EQ(sizes.size(), 2u);  // before and after the 404
  EXPECT_EQ(output->view().substr(output->size() - partial.size()), partial);
}

TEST(CompressOutgoingFrames, SplitsARunAtTheMaximumPayload) {
  const std::string batch = repeat(kResult, 100);  // about 7 KiB of frames
  const auto output = compress_outgoing_frames(batch, kMaxPayload, 64);
  ASSERT_TRUE(output);
  std::vector<std::size_t> sizes;
  EXPECT_EQ(expand(output->view(), sizes), batch);
  EXPECT_GE(sizes.size(), 4u);
  // Every run held whole frames within the limit, so each inflates to at most kMaxPayload.
  std::string_view cursor = output->view();
  while (const auto f = next_frame_in_bytes(cursor)) {
    ASSERT_EQ(f->type, protocol::kNcpCompressedRunType);
    const std::string run = inflate(f->payload, 65536);
    EXPECT_LE(run.size(), kMaxPayload);
    EXPECT_EQ(run.size() % kResult.size(), 0u);
  }
}

TEST(CompressOutgoingFrames, PassesAnOversizedCompressibleFrameThrough) {
  const std::string big = frame(201, repeat("y", 200));
  const std::string batch = repeat(kResult, 10) + big + repeat(kResult, 10);
  const auto output = compress_outgoing_frames(batch, 150, 64);
  ASSERT_TRUE(output);
  std::vector<std::size_t> sizes;
  EXPECT_EQ(expand(output->view(), sizes), batch);
  EXPECT_NE(output->view().find(big), std::string_view::npos);
}

TEST(CompressFrameRun, UsesTheCompressedFrameOnlyWhenItIsShorter) {
  // A single 201 between two 404s: long and repetitive enough to shrink, it is compressed;
  // short and random-looking, it is not.
  const std::string long_result = frame(201, repeat("abcd", 100));
  const std::string short_result = frame(201, "q7Z!");
  for (const auto& [result, compressed] :
       {std::pair{long_result, true}, std::pair{short_result, false}}) {
    const std::string batch = frame(404, "a") + result + frame(404, "b");
    const auto output = compress_outgoing_frames(batch, kMaxPayload, 1);
    ASSERT_EQ(output.has_value(), compressed);
    if (output) {
      std::vector<std::size_t> sizes;
      EXPECT_EQ(expand(output->view(), sizes), batch);
    }
  }

  std::string out = "x";
  EXPECT_FALSE(compress_frame_run(out, "", kMaxPayload, 0));
  EXPECT_EQ(out, "x");
  // The compressed payload must fit the maximum payload.
  const std::string run = repeat(kResult, 20);
  EXPECT_FALSE(compress_frame_run(out, run, 8, 0));
  EXPECT_EQ(out, "x" + run);
}

}  // namespace
}  // namespace korvane::ncp_compression
