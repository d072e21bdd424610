#pragma once
// The read half of a link connection as the frame loop sees it: exact reads, each bounded by an
// optional deadline, telling the end of the stream, the deadline and other errors apart.
// Nothing here includes Asio; the socket's adapter is asio_link_frame_source.hpp.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "rt/awaitable.hpp"

namespace korvane::server_link {

// One header word of a link frame, in the link's byte order.
inline std::uint16_t link_header_word(const unsigned char* bytes, bool big_endian) {
  return big_endian ? static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1])
                    : static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

enum class LinkReadStatus : std::uint8_t { Done, EndOfStream, TimedOut, Failed };

class LinkFrameSource {
 public:
  virtual ~LinkFrameSource() = default;
  // Fills the whole buffer, or says why not. Without a deadline the read waits as long as the
  // connection stays open.
  virtual rt::Awaitable<LinkReadStatus> read_exact(std::span<unsigned char> into,
                                                   std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
};

}  // namespace korvane::server_link
