#include "links/transport/compressed_link_batches.hpp"

#include <string>

#include <gtest/gtest.h>

#include "links/transport/compressed_link_frames.hpp"

namespace korvane::server_link_transport {
namespace {

// One inner frame (big-endian header words) of that many bytes in all.
std::string inner_frame(std::size_t encoded, char fill) {
  const std::size_t length = encoded - 4;
  std::string frame{static_cast<char>(length >> 8), static_cast<char>(length & 0xFF), '\x00', '\xCD'};
  return frame + std::string(length, fill);
}

TEST(CompressedLinkBatchWriter, PacksOneToFourThousandNinetyOneBytesIntoOneContainer) {
  struct Case {
    std::string batch;
    std::size_t max_payload;
    bool made;
  };
  const Case cases[] = {
      {"", 65535, false},
      {inner_frame(4091, 'a'), 65535, true},
      {inner_frame(4092, 'a'), 65535, false},
      {inner_frame(100, 'a'), 4, false},  // the compressed payload would pass the frame limit
  };
  CompressedLinkBatchWriter writer;
  for (const auto& c : cases) {
    const auto container = writer.compress(c.batch, c.max_payload);
    ASSERT_EQ(container.has_value(), c.made) << c.batch.size();
    if (!container) continue;
    const auto bytes = container->view();
    ASSERT_GE(bytes.size(), 4u);
    const std::size_t length = (static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1]);
    EXPECT_EQ(length, bytes.size() - 4);
    EXPECT_EQ(bytes.substr(2, 2), std::string("\x1F\x50", 2));  // 8016, big-endian
    const auto inner = decode_compressed_link_frames(bytes.substr(4), 65535);
    ASSERT_TRUE(inner.has_value());
    ASSERT_EQ(inner->size(), 1u);
    EXPECT_EQ((*inner)[0].type, 0xCD);
  }
}

TEST(CompressedLinkBatchWriter, AKeptStreamStartsEachContainerAfresh) {
  CompressedLinkBatchWriter kept;
  const auto batch = inner_frame(300, 'q');
  const auto first = kept.compress(batch, 65535);
  (void)kept.compress(inner_frame(2000, 'z'), 65535);
  const auto again = kept.compress(batch, 65535);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->view(), again->view());
  EXPECT_EQ(first->view(), CompressedLinkBatchWriter{}.compress(batch, 65535)->view());
}

}  // namespace
}  // namespace korvane::server_link_transport
