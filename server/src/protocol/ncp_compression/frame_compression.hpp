#pragma once
// NCP compression of outgoing frames: runs of consecutive result and browse frames packed into
// one type-9230 frame whose payload is the zlib stream of the original frames. Called by the
// client session on a batch of encoded frames just before it writes them, when the session has
// negotiated compression; nothing else in the server sees compressed frames.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "message_types.hpp"

namespace korvane::ncp_compression {

inline constexpr int kCompressionLevel = 6;

// One complete frame found in a byte string.
struct FrameInBytes {
  std::uint16_t type = 0;
  std::string_view payload;
  std::string_view frame;  // header and payload
};

// The frame at the front of the cursor, advancing the cursor past it; none (cursor unchanged)
// when fewer than 4 bytes or fewer than payload length + 4 bytes remain.
std::optional<FrameInBytes> next_frame_in_bytes(std::string_view& cursor);

// Whether a frame of this type and total length may join a compressed run.
bool is_compressible_frame(std::uint16_t type, std::size_t frame_length, std::size_t max_payload);

// Appends the run as one compressed frame when it reaches the minimum size and compression
// pays (the compressed frame is shorter than the run and its payload fits max_payload), and
// reports true; otherwise appends the run unchanged and reports false.
bool compress_frame_run(std::string& output, std::string_view run, std::size_t max_payload,
                        std::size_t min_run_size);

// The batch with every profitable run of compressible frames replaced by a compressed frame,
// in place; other frames and an incomplete trailing frame pass through unchanged. None when
// nothing was compressed: the caller then sends the batch as it is.
std::optional<protocol::Bytes> compress_outgoing_frames(std::string_view frames,
                                                        std::size_t max_payload,
                                                        std::size_t min_run_size);

}  // namespace korvane::ncp_compression
