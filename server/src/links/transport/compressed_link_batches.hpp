#pragma once
// The writing side of the compressed link container (8016): a batch of encoded inner frames
// (their header words big-endian) packed into one complete zlib stream at level 9, sent as one
// frame with big-endian header words. A writer keeps one deflate stream and resets it per
// container, which costs a small part of a fresh stream's set-up; it belongs to one link writer.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "bytes.hpp"

namespace korvane::server_link_transport {

// The most bytes of inner frames one container carries: 4092 or more is refused by readers.
inline constexpr std::size_t kCompressedLinkBatchLimit = 4091;

class CompressedLinkBatchWriter {
 public:
  CompressedLinkBatchWriter();
  ~CompressedLinkBatchWriter();
  CompressedLinkBatchWriter(CompressedLinkBatchWriter&&) noexcept;
  CompressedLinkBatchWriter& operator=(CompressedLinkBatchWriter&&) noexcept;

  // The whole 8016 frame for 1 to 4091 bytes of inner frames; none for an empty or longer
  // batch, a compressed payload longer than max_payload (or than a frame carries) and a zlib
  // failure.
  [[nodiscard]] std::optional<protocol::Bytes> compress(std::string_view batch, std::size_t max_payload);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace korvane::server_link_transport
