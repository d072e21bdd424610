#include "protocol/ncp_compression/container_expansion.hpp"

#include <limits>
#include <memory>

#include <zlib.h>

#include "frame.hpp"
#include "message_types.hpp"
#include "protocol/ncp_compression/frame_compression.hpp"

namespace korvane::ncp_compression {
namespace {

// Inflates into exactly `capacity` bytes; the count produced, or the rejection. A stream that
// still has output when the buffer is full is TooLarge.
std::expected<std::size_t, ContainerRejection> container_inflate(std::string_view input, char* out,
                                                                 std::size_t capacity) {
  if (input.size() > std::numeric_limits<uInt>::max() || capacity > std::numeric_limits<uInt>::max()) {
    return std::unexpected(ContainerRejection::Corrupt);
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::unexpected(ContainerRejection::Corrupt);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out);
  stream.avail_out = static_cast<uInt>(capacity);
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = capacity - stream.avail_out;
  const bool input_left = stream.avail_in != 0;
  inflateEnd(&stream);
  if (status == Z_STREAM_END && !input_left) return produced;
  // Z_BUF_ERROR with the output full: the stream has more to give than the buffer holds.
  if (stream.avail_out == 0 && (status == Z_BUF_ERROR || status == Z_OK)) {
    return std::unexpected(ContainerRejection::TooLarge);
  }
  return std::unexpected(ContainerRejection::Corrupt);
}

}  // namespace

std::string_view container_rejection_word(ContainerRejection rejection) {
  switch (rejection) {
    case ContainerRejection::Corrupt:
      return "corrupt";
    case ContainerRejection::TooLarge:
      return "too-large";
    case ContainerRejection::Partial:
      return "partial";
    case ContainerRejection::Nested:
      return "nested";
  }
  return "corrupt";
}

std::expected<std::vector<protocol::WireMessage>, ContainerRejection> expand_container(std::string_view payload,
                                                                                     std::size_t limit) {
  const std::size_t capacity = limit + 1;
  auto buffer = std::make_shared_for_overwrite<char[]>(capacity);
  auto produced = container_inflate(payload, buffer.get(), capacity);
  if (!produced) return std::unexpected(produced.error());
  if (*produced > limit) return std::unexpected(ContainerRejection::TooLarge);
  const protocol::Bytes inflated(buffer, buffer.get(), *produced);

  std::vector<protocol::WireMessage> frames;
  std::string_view cursor = inflated.view();
  while (!cursor.empty()) {
    auto frame = next_frame_in_bytes(cursor);
    if (!frame) return std::unexpected(ContainerRejection::Partial);
    if (frame->type == protocol::kNcpCompressedRunType) return std::unexpected(ContainerRejection::Nested);
    frames.push_back(protocol::WireMessage{frame->type, inflated.slice_of(frame->payload)});
  }
  return frames;
}

}  // namespace korvane::ncp_compression
