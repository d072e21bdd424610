#include "links/transport/compressed_link_batches.hpp"

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "frame.hpp"
#include "message_types.hpp"

namespace korvane::server_link_transport {

struct CompressedLinkBatchWriter::Stream {
  z_stream zlib{};
  bool ready = false;

  Stream() { ready = deflateInit(&zlib, Z_BEST_COMPRESSION) == Z_OK; }
  ~Stream() {
    if (ready) deflateEnd(&zlib);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

CompressedLinkBatchWriter::CompressedLinkBatchWriter() : stream_(std::make_unique<Stream>()) {}
CompressedLinkBatchWriter::~CompressedLinkBatchWriter() = default;
CompressedLinkBatchWriter::CompressedLinkBatchWriter(CompressedLinkBatchWriter&&) noexcept = default;
CompressedLinkBatchWriter& CompressedLinkBatchWriter::operator=(CompressedLinkBatchWriter&&) noexcept = default;

std::optional<protocol::Bytes> CompressedLinkBatchWriter::compress(std::string_view batch, std::size_t max_payload) {
  if (!stream_ || !stream_->ready || batch.empty() || batch.size() > kCompressedLinkBatchLimit) return std::nullopt;
  z_stream& zlib = stream_->zlib;
  if (deflateReset(&zlib) != Z_OK) return std::nullopt;
  const std::size_t bound = deflateBound(&zlib, static_cast<uLong>(batch.size()));
  auto buffer = std::make_shared_for_overwrite<char[]>(protocol::kFrameHeaderSize + bound);
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(batch.data()));
  zlib.avail_in = static_cast<uInt>(batch.size());
  zlib.next_out = reinterpret_cast<Bytef*>(buffer.get() + protocol::kFrameHeaderSize);
  zlib.avail_out = static_cast<uInt>(bound);
  const int status = deflate(&zlib, Z_FINISH);
  const std::size_t produced = bound - zlib.avail_out;
  zlib.next_in = nullptr;
  zlib.avail_in = 0;
  zlib.next_out = nullptr;
  if (status != Z_STREAM_END) return std::nullopt;
  if (produced > max_payload || produced >= protocol::kWireLimit) return std::nullopt;
  const auto length = static_cast<std::uint16_t>(produced);
  buffer[0] = static_cast<char>(length >> 8);
  buffer[1] = static_cast<char>(length & 0xFF);
  buffer[2] = static_cast<char>(protocol::kLinkCompressedType >> 8);
  buffer[3] = static_cast<char>(protocol::kLinkCompressedType & 0xFF);
  return protocol::Bytes(buffer, buffer.get(), protocol::kFrameHeaderSize + produced);
}

}  // namespace korvane::server_link_transport
