#include "protocol/ncp_compression/frame_compression.hpp"

#include <algorithm>
#include <array>

#include <zlib.h>

#include "frame.hpp"

namespace korvane::ncp_compression {
namespace {

// Search results and their end, browse results and their end, and NCP hash result lines.
constexpr std::array<std::uint16_t, 5> kCompressibleTypes = {
    protocol::kSearchResultType, protocol::kSearchEndType, protocol::kBrowseResultType,
    protocol::kBrowseEndType, protocol::kNcpHashResultType};

std::uint16_t read_u16_le(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

void append_u16_le(std::string& out, std::size_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

}  // namespace

std::optional<FrameInBytes> next_frame_in_bytes(std::string_view& cursor) {
  if (cursor.size() < protocol::kFrameHeaderSize) return std::nullopt;
  const std::size_t length = read_u16_le(cursor, 0);
  const std::size_t total = protocol::kFrameHeaderSize + length;
  if (cursor.size() < total) return std::nullopt;
  FrameInBytes found{.type = read_u16_le(cursor, 2),
                     .payload = cursor.substr(protocol::kFrameHeaderSize, length),
                     .frame = cursor.substr(0, total)};
  cursor.remove_prefix(total);
  return found;
}

bool is_compressible_frame(std::uint16_t type, std::size_t frame_length,
                           std::size_t max_payload) {
  return frame_length <= max_payload &&
         std::find(kCompressibleTypes.begin(), kCompressibleTypes.end(), type) !=
             kCompressibleTypes.end();
}

bool compress_frame_run(std::string& output, std::string_view run, std::size_t max_payload,
                        std::size_t min_run_size) {
  if (run.empty()) return false;
  if (run.size() < min_run_size) {
    output.append(run);
    return false;
  }
  std::string compressed(compressBound(static_cast<uLong>(run.size())), '\0');
  uLongf compressed_length = static_cast<uLongf>(compressed.size());
  const int status =
      compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressed_length,
                reinterpret_cast<const Bytef*>(run.data()), static_cast<uLong>(run.size()),
                kCompressionLevel);
  // The length must also fit the 16-bit field whatever limit the caller passed.
  const bool fits = compressed_length <= max_payload &&
                    compressed_length < protocol::kWireLimit;
  if (status != Z_OK || !fits ||
      compressed_length + protocol::kFrameHeaderSize >= run.size()) {
    output.append(run);
    return false;
  }
  append_u16_le(output, compressed_length);
  append_u16_le(output, protocol::kNcpCompressedRunType);
  output.append(compressed.data(), compressed_length);
  return true;
}

std::optional<protocol::Bytes> compress_outgoing_frames(std::string_view frames,
                                                        std::size_t max_payload,
                                                        std::size_t min_run_size) {
  std::string output;
  output.reserve(frames.size());
  bool compressed_any = false;
  std::string_view cursor = frames;
  // The current run is frames[run_start, run_start + run_length): consecutive compressible
  // frames whose total stays within max_payload.
  std::size_t run_start = 0;
  std::size_t run_length = 0;
  const auto flush = [&] {
    compressed_any |= compress_frame_run(output, frames.substr(run_start, run_length),
                                         max_payload, min_run_size);
    run_length = 0;
  };

  while (true) {
    const std::size_t offset = frames.size() - cursor.size();
    const auto frame = next_frame_in_bytes(cursor);
    if (!frame) break;
    const std::size_t length = frame->frame.size();
    if (is_compressible_frame(frame->type, length, max_payload)) {
      if (run_length + length > max_payload) {
        flush();
      }
      if (run_length == 0) run_start = offset;
      run_length += length;
    } else {
      flush();
      output.append(frame->frame);
    }
  }
  flush();
  output.append(cursor);  // an incomplete trailing frame
  if (!compressed_any) return std::nullopt;
  return protocol::Bytes::from_string(std::move(output));
}

}  // namespace korvane::ncp_compression
