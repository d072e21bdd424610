#include "protocol/ncp_compression/container_expansion.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::ncp_compression {
namespace container_expansion_testing {

constexpr std::size_t kLimit = 1024;

std::string contained_frame(std::uint16_t type, const std::string& payload) {
  std::string out;
  out.push_back(static_cast<char>(payload.size() & 0xFF));
  out.push_back(static_cast<char>(payload.size() >> 8));
  out.push_back(static_cast<char>(type & 0xFF));
  out.push_back(static_cast<char>(type >> 8));
  return out + payload;
}

std::string zlib_of(const std::string& bytes) {
  std::string out(compressBound(static_cast<uLong>(bytes.size())), '\0');
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                      static_cast<uLong>(bytes.size()), 6),
            Z_OK);
  out.resize(length);
  return out;
}

// A frame of type 100 whose whole size is `total` bytes.
std::string frame_of_size(std::size_t total) { return contained_frame(100, std::string(total - 4, 'x')); }

struct ContainerCase {
  std::string name;
  std::string payload;
  std::optional<ContainerRejection> rejection;
  std::vector<std::uint16_t> types;  // when accepted
};

TEST(ContainerExpansion, ExpandsOrRejectsByContent) {
  const std::string two = contained_frame(100, "song one") + contained_frame(102, "song two");
  const std::string whole = zlib_of(two);
  const std::vector<ContainerCase> table{
      {"two frames in order", whole, std::nullopt, {100, 102}},
      {"an empty stream holds no frames", zlib_of(""), std::nullopt, {}},
      {"exactly the limit", zlib_of(frame_of_size(kLimit)), std::nullopt, {100}},
      {"one byte over the limit", zlib_of(frame_of_size(kLimit + 1)), ContainerRejection::TooLarge, {}},
      {"a container inside", zlib_of(contained_frame(100, "a") + contained_frame(9230, "zz") + contained_frame(102, "b")),
       ContainerRejection::Nested, {}},
      {"the last frame cut short", zlib_of(two.substr(0, two.size() - 3)), ContainerRejection::Partial, {}},
      {"three bytes of a header", zlib_of(two + "\x05\x00\x64"), ContainerRejection::Partial, {}},
      {"the stream cut short", whole.substr(0, whole.size() - 2), ContainerRejection::Corrupt, {}},
      {"bytes after the stream", whole + "x", ContainerRejection::Corrupt, {}},
      {"not zlib at all", "plain text, not compressed", ContainerRejection::Corrupt, {}},
      {"empty payload", "", ContainerRejection::Corrupt, {}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    auto expanded = expand_container(c.payload, kLimit);
    if (c.rejection) {
      ASSERT_FALSE(expanded);
      EXPECT_EQ(container_rejection_word(expanded.error()), container_rejection_word(*c.rejection));
      continue;
    }
    ASSERT_TRUE(expanded) << container_rejection_word(expanded.error());
    std::vector<std::uint16_t> types;
    for (const auto& frame : *expanded) types.push_back(frame.type);
    EXPECT_EQ(types, c.types);
  }
}

TEST(ContainerExpansion, PayloadsAreTheContainedBytes) {
  auto expanded = expand_container(zlib_of(contained_frame(100, "first") + contained_frame(200, "")), kLimit);
  ASSERT_TRUE(expanded);
  ASSERT_EQ(expanded->size(), 2u);
  EXPECT_EQ((*expanded)[0].payload.view(), "first");
  EXPECT_EQ((*expanded)[1].payload.view(), "");
}

// A stream that inflates to 64 MiB of zeros is refused after limit + 1 bytes.
TEST(ContainerExpansion, ADecompressionBombIsTooLarge) {
  z_stream stream{};
  ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out(1 << 20, '\0');
  std::string compressed;
  for (int block = 0; block < 64; ++block) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    const int flush = block == 63 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      compressed.append(out.data(), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  auto expanded = expand_container(compressed, kLimit);
  ASSERT_FALSE(expanded);
  EXPECT_EQ(expanded.error(), ContainerRejection::TooLarge);
}

}  // namespace container_expansion_testing
}  // namespace korvane::ncp_compression
