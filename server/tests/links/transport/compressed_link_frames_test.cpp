#include "links/transport/compressed_link_frames.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_test_messages.hpp"

namespace korvane::server_link_transport {
namespace {

using testing::deflated;
using testing::inner_frame;
using testing::link_message;

// Inner frames of the given total size: one filler frame and trailing bytes to reach it.
std::string inner_frames_of_size(std::size_t total) {
  return inner_frame(8012, std::string(total - 4, 'u'));
}

struct Reader {
  std::vector<std::string> lines;
  CompressedLinkFrameReader reader{[this](std::string_view line) { lines.emplace_back(line); }};
};

TEST(CompressedLinkFrames, CapsTheInflatedSizeAndKeepsFramesBeforeABadLength) {
  struct Case {
    std::string name;
    std::string inflated;
    std::size_t max_inner;
    std::optional<std::vector<std::uint16_t>> types;
    std::size_t log_lines;
  };
  const std::string two = inner_frame(8001, "a b") + inner_frame(8005, "");
  const Case cases[] = {
      {"4092 bytes accepted", inner_frames_of_size(4092), 65535, std::vector<std::uint16_t>{8012}, 0},
      {"4093 bytes refused", inner_frames_of_size(4093), 65535, std::nullopt, 0},
      {"two frames, empty payload allowed", two, 65535, std::vector<std::uint16_t>{8001, 8005}, 0},
      {"trailing bytes ignored", two + "xyz", 65535, std::vector<std::uint16_t>{8001, 8005}, 0},
      {"length past the end", two + inner_frame(8012, "abc").substr(0, 6), 65535,
       std::vector<std::uint16_t>{8001, 8005}, 1},
      {"length above the inner limit", inner_frame(8001, "abcdef") + two, 5, std::vector<std::uint16_t>{}, 1},
  };
  for (const auto& c : cases) {
    Reader r;
    const auto frames = r.reader.decode(deflated(c.inflated), c.max_inner);
    ASSERT_EQ(frames.has_value(), c.types.has_value()) << c.name;
    EXPECT_EQ(r.lines.size(), c.log_lines) << c.name;
    if (c.log_lines > 0) {
      EXPECT_EQ(r.lines.front(), kCompressedInnerLengthDegraded) << c.name;
    }
    if (!frames) continue;
    std::vector<std::uint16_t> types;
    for (const auto& frame : *frames) types.push_back(frame.type);
    EXPECT_EQ(types, *c.types) << c.name;
  }
}

TEST(CompressedLinkFrames, RefusesWhatIsNoZlibStreamAndReusesTheStream) {
  Reader r;
  EXPECT_FALSE(r.reader.decode("not zlib at all", 65535));
  EXPECT_FALSE(r.reader.decode(deflated("abc").substr(0, 4), 65535));
  const auto frames = r.reader.decode(deflated(inner_frame(8001, "a b")), 65535);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ((*frames)[0].payload.view(), "a b");
  EXPECT_TRUE(decode_compressed_link_frames(deflated(inner_frame(8005, "1")), 65535));
}

}  // namespace
}  // namespace korvane::server_link_transport
