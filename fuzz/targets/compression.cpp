// The outgoing compression round trip: a batch of frames built from the input is packed as a
// session would before writing it; unpacking every compressed frame must give the batch back
// byte for byte, and no frame of the result may exceed the payload limit.

#include <array>
#include <string>

#include <zlib.h>

#include "frame.hpp"
#include "message_input.hpp"
#include "message_types.hpp"
#include "protocol/ncp_compression/frame_compression.hpp"

namespace korvane::fuzz {
namespace {

namespace compression = ncp_compression;

// The compressible types and one that is not.
constexpr std::array<std::uint16_t, 6> kTypes = {
    protocol::kSearchResultType, protocol::kSearchEndType,     protocol::kBrowseResultType,
    protocol::kBrowseEndType,    protocol::kNcpHashResultType, protocol::kErrorMessageType};

std::string inflate_all(std::string_view compressed) {
  z_stream stream{};
  require(inflateInit(&stream) == Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char chunk[4096];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  require(status == Z_STREAM_END && stream.avail_in == 0);
  return out;
}

}  // namespace

KORVANE_FUZZ_TARGET(compress_outgoing_frames) {
  const std::size_t max_payload = 64 + take_byte(data, size) * 64;
  const std::size_t min_run_size = take_byte(data, size) * 4;
  // Each frame: a type selector byte, a length byte, then that many payload bytes (fewer at the
  // end of the input).
  std::string batch;
  while (size > 0) {
    const std::uint16_t type = kTypes[take_byte(data, size) % kTypes.size()];
    const std::size_t length = std::min<std::size_t>(take_byte(data, size), size);
    const auto frame = protocol::encode_frame_bytes(type, korvane::fuzz::as_text(data, length),
                                                    protocol::kWireLimit - 1);
    require(frame.has_value());
    batch.append(frame->view());
    data += length;
    size -= length;
  }
  const auto packed = compression::compress_outgoing_frames(batch, max_payload, min_run_size);
  if (!packed) return 0;
  std::string unpacked;
  std::string_view cursor = packed->view();
  while (const auto frame = compression::next_frame_in_bytes(cursor)) {
    if (frame->type == protocol::kNcpCompressedRunType) {
      require(frame->payload.size() <= max_payload);
      unpacked.append(inflate_all(frame->payload));
    } else {
      unpacked.append(frame->frame);
    }
  }
  unpacked.append(cursor);
  require(unpacked == batch);
  return 0;
}

}  // namespace korvane::fuzz
