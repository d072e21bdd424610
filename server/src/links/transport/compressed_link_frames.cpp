#include "links/transport/compressed_link_frames.hpp"

#include <openssl/crypto.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

namespace korvane::server_link_transport {

struct CompressedLinkFrameReader::Stream {
  z_stream zlib{};
  bool ready = false;
  std::array<char, kCompressedLinkOutputCap> output{};

  Stream() { ready = inflateInit(&zlib) == Z_OK; }
  ~Stream() {
    if (ready) inflateEnd(&zlib);
    OPENSSL_cleanse(output.data(), output.size());
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The number of bytes inflated, or none for a broken stream or output of the cap or more.
  std::optional<std::size_t> inflate_all(std::string_view input) {
    if (!ready || input.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
    if (inflateReset(&zlib) != Z_OK) return std::nullopt;
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zlib.avail_in = static_cast<uInt>(input.size());
    zlib.next_out = reinterpret_cast<Bytef*>(output.data());
    zlib.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&zlib, Z_FINISH);
    const std::size_t produced = output.size() - zlib.avail_out;
    zlib.next_in = nullptr;
    zlib.avail_in = 0;
    if (status != Z_STREAM_END || produced >= kCompressedLinkOutputCap) return std::nullopt;
    return produced;
  }
};

void write_link_log_line(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

CompressedLinkFrameReader::CompressedLinkFrameReader(LinkLogSink log)
    : stream_(std::make_unique<Stream>()), log_(std::move(log)) {}
CompressedLinkFrameReader::~CompressedLinkFrameReader() = default;
CompressedLinkFrameReader::CompressedLinkFrameReader(CompressedLinkFrameReader&&) noexcept = default;
CompressedLinkFrameReader& CompressedLinkFrameReader::operator=(CompressedLinkFrameReader&&) noexcept =
    default;

std::optional<std::vector<protocol::WireMessage>> CompressedLinkFrameReader::decode(
    std::string_view payload, std::size_t max_inner_payload) {
  const auto produced = stream_->inflate_all(payload);
  if (!produced) return std::nullopt;
  const auto inflated = protocol::Bytes::copy_of(std::string_view(stream_->output.data(), *produced));
  OPENSSL_cleanse(stream_->output.data(), *produced);

  std::vector<protocol::WireMessage> frames;
  std::size_t at = 0;
  while (inflated.size() - at >= 4) {
    const auto word = [&](std::size_t offset) {
      return static_cast<std::uint16_t>((inflated[at + offset] << 8) | inflated[at + offset + 1]);
    };
    const std::size_t length = word(0);
    const std::uint16_t type = word(2);
    if (length > max_inner_payload || length > inflated.size() - at - 4) {
      if (log_) log_(kCompressedInnerLengthDegraded);
      break;
    }
    frames.push_back(protocol::WireMessage{type, inflated.slice(at + 4, length)});
    at += 4 + length;
  }
  return frames;
}

std::optional<std::vector<protocol::WireMessage>> decode_compressed_link_frames(
    std::string_view payload, std::size_t max_inner_payload) {
  CompressedLinkFrameReader reader;
  return reader.decode(payload, max_inner_payload);
}

}  // namespace korvane::server_link_transport
