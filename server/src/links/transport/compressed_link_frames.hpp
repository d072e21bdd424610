#pragma once
// The compressed link container (8016): one zlib stream of inner frames with big-endian header
// words, inflated into a buffer of a fixed size so that a small container cannot grow into a large
// one; the inner frames share that buffer.
// A reader keeps one inflate stream and resets it per container; it belongs to one frame loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "wire_message.hpp"

namespace korvane::server_link_transport {

// Inflated output of 4093 bytes or more is refused: at most 4092 bytes of inner frames.
inline constexpr std::size_t kCompressedLinkOutputCap = 4093;
inline constexpr std::string_view kCompressedInnerLengthDegraded =
    "KORVANE_LINK_COMPRESSED_DEGRADED invalid-inner-length\n";

using LinkLogSink = std::function<void(std::string_view line)>;
// Writes the line to standard error.
void write_link_log_line(std::string_view line);

class CompressedLinkFrameReader {
 public:
  explicit CompressedLinkFrameReader(LinkLogSink log = write_link_log_line);
  ~CompressedLinkFrameReader();
  CompressedLinkFrameReader(CompressedLinkFrameReader&&) noexcept;
  CompressedLinkFrameReader& operator=(CompressedLinkFrameReader&&) noexcept;

  // The inner frames in order; none when the payload does not inflate or inflates too far. An
  // inner length above max_inner_payload, or past the end, stops the list with one log line;
  // the frames before it are kept. The payloads share one buffer of their own.
  [[nodiscard]] std::optional<std::vector<protocol::WireMessage>> decode(std::string_view payload,
                                                                         std::size_t max_inner_payload);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  LinkLogSink log_;
};

// The same with a reader of its own, for a caller that reads one container.
[[nodiscard]] std::optional<std::vector<protocol::WireMessage>> decode_compressed_link_frames(
    std::string_view payload, std::size_t max_inner_payload);

}  // namespace korvane::server_link_transport
