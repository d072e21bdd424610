#include "links/transport/compressed_link_frames.hpp"

#include <openssl/crypto.h>
#include <zlib.h>

#include <memory>
#include <cstdio>
#include <cstring>
#include <limits>

namespace korvane::server_link_transport {

struct CompressedLinkFrameReader::Stream {
  z_stream zlib{};
  bool ready = false;

  Stream() { ready = inflateInit(&zlib) == Z_OK; }
  ~Stream() {
    if (ready) inflateEnd(&zlib);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Inflates the whole input into the cap's bytes at `output`; the number of bytes inflated, or
  // none for a broken stream or output of the cap or more (what was inflated is wiped then).
  std::optional<std::size_t> inflate_all(std::string_view input, char* output) {
    if (!ready || input.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
    if (inflateReset(&zlib) != Z_OK) return std::nullopt;
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zlib.avail_in = static_cast<uInt>(input.size());
    zlib.next_out = reinterpret_cast<Bytef*>(output);
    zlib.avail_out = static_cast<uInt>(kCompressedLinkOutputCap);
    const int status = inflate(&zlib, Z_FINISH);
    const std::size_t produced = kCompressedLinkOutputCap - zlib.avail_out;
    zlib.next_in = nullptr;
    zlib.avail_in = 0;
    zlib.next_out = nullptr;
    if (status != Z_STREAM_END || produced >= kCompressedLinkOutputCap) {
      OPENSSL_cleanse(output, produced);
      return std::nullopt;
    }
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
  // The container is inflated straight into the buffer its inner frames share: nothing of it
  // stays behind in the reader, and nothing is copied.
  auto buffer = std::make_shared_for_overwrite<char[]>(kCompressedLinkOutputCap);
  const auto produced = stream_->inflate_all(payload, buffer.get());
  if (!produced) return std::nullopt;
  const protocol::Bytes inflated(buffer, buffer.get(), *produced);

  const auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>((inflated[at] << 8) | inflated[at + 1]);
  };
  // The frames that hold, counted first so that the list is made once.
  std::size_t count = 0;
  std::size_t end = 0;
  bool cut = false;
  while (inflated.size() - end >= 4) {
    const std::size_t length = word(end);
    if (length > max_inner_payload || length > inflated.size() - end - 4) {
      cut = true;
      break;
    }
    ++count;
    end += 4 + length;
  }
  if (cut && log_) log_(kCompressedInnerLengthDegraded);

  std::vector<protocol::WireMessage> frames;
  frames.reserve(count);
  for (std::size_t at = 0; at < end;) {
    const std::size_t length = word(at);
    frames.push_back(protocol::WireMessage{word(at + 2), inflated.slice(at + 4, length)});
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
