#include "frame.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/core.h>

namespace korvane::protocol {
namespace {


std::uint16_t read_u16_le(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    (static_cast<unsigned char>(p[1]) << 8));
}

void write_u16_le(char* p, std::size_t value) {
  p[0] = static_cast<char>(value & 0xFF);
  p[1] = static_cast<char>((value >> 8) & 0xFF);
}

FrameError payload_too_large(std::size_t payload_length, std::size_t max_payload) {
  return {.kind = FrameErrorKind::PayloadTooLarge,
          .max_payload = max_payload,
          .payload_length = payload_length};
}

FrameError max_payload_exceeds_wire_limit(std::size_t max_payload) {
  return {.kind = FrameErrorKind::MaxPayloadExceedsWireLimit, .max_payload = max_payload};
}

FrameError decoder_failed() { return {.kind = FrameErrorKind::DecoderFailed}; }

}  // namespace

std::string FrameError::message() const {
  switch (kind) {
    case FrameErrorKind::MaxPayloadExceedsWireLimit:
      return fmt::format("max payload {} exceeds the u16 wire limit", max_payload);
    case FrameErrorKind::MaxBufferedBytesTooSmall:
      return fmt::format("max buffered bytes {} is smaller than required minimum {}",
                         max_buffered_bytes, required);
    case FrameErrorKind::BufferCapacityExceeded:
      return fmt::format("buffer capacity {} exceeded by {} buffered and {} incoming bytes",
                         max_buffered_bytes, buffered, incoming);
    case FrameErrorKind::PayloadTooLarge:
      return fmt::format("payload length {} exceeds configured maximum {}", payload_length,
                         max_payload);
    case FrameErrorKind::DecoderFailed:
      return "decoder is in a terminal failed state";
  }
  return {};
}

std::string FrameError::debug() const {
  switch (kind) {
    case FrameErrorKind::MaxPayloadExceedsWireLimit:
      return fmt::format("MaxPayloadExceedsWireLimit {{ max_payload: {} }}", max_payload);
    case FrameErrorKind::MaxBufferedBytesTooSmall:
      return fmt::format("MaxBufferedBytesTooSmall {{ max_buffered_bytes: {}, required: {} }}",
                         max_buffered_bytes, required);
    case FrameErrorKind::BufferCapacityExceeded:
      return fmt::format(
          "BufferCapacityExceeded {{ buffered: {}, incoming: {}, max_buffered_bytes: {} }}",
          buffered, incoming, max_buffered_bytes);
    case FrameErrorKind::PayloadTooLarge:
      return fmt::format("PayloadTooLarge {{ payload_length: {}, max_payload: {} }}",
                         payload_length, max_payload);
    case FrameErrorKind::DecoderFailed:
      return "DecoderFailed";
  }
  return {};
}

std::expected<Bytes, FrameError> encode_frame(const WireMessage& message, std::size_t max_payload) {
  return encode_frame_bytes(message.type, message.payload.view(), max_payload);
}

std::expected<Bytes, FrameError> encode_frame_bytes(std::uint16_t type, std::string_view payload,
                                                    std::size_t max_payload) {
  FrameBuilder builder(payload.size());
  builder.append(payload);
  return std::move(builder).finish_frame(type, max_payload);
}

FrameBuilder::FrameBuilder(std::size_t payload_capacity)
    : buffer_(std::make_shared_for_overwrite<char[]>(kFrameHeaderSize + payload_capacity)),
      capacity_(kFrameHeaderSize + payload_capacity) {}

void FrameBuilder::append(std::string_view text) {
  if (!text.empty()) std::memcpy(extend(text.size()), text.data(), text.size());
}

char* FrameBuilder::extend(std::size_t count) {
  if (capacity_ - end_ < count) {
    const std::size_t capacity = std::max(capacity_ * 2, end_ + count);
    auto grown = std::make_shared_for_overwrite<char[]>(capacity);
    std::memcpy(grown.get(), buffer_.get(), end_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
  }
  char* at = buffer_.get() + end_;
  end_ += count;
  return at;
}

std::expected<Bytes, FrameError> FrameBuilder::finish_frame(std::uint16_t type,
                                                            std::size_t max_payload) && {
  char* head = buffer_.get();
  if (auto written = write_frame_header(head, type, size(), max_payload); !written) {
    return std::unexpected(written.error());
  }
  return Bytes(std::move(buffer_), head, end_);
}

std::expected<void, FrameError> write_frame_header(char* head, std::uint16_t type,
                                                   std::size_t payload_length,
                                                   std::size_t max_payload) {
  if (max_payload >= kWireLimit) return std::unexpected(max_payload_exceeds_wire_limit(max_payload));
  if (payload_length > max_payload) return std::unexpected(payload_too_large(payload_length, max_payload));
  write_u16_le(head, payload_length);
  write_u16_le(head + 2, type);
  return {};
}

std::expected<void, FrameError> append_frame(std::string& out, std::uint16_t type,
                                             std::string_view payload, std::size_t max_payload) {
  char head[kFrameHeaderSize];
  if (auto written = write_frame_header(head, type, payload.size(), max_payload); !written) {
    return std::unexpected(written.error());
  }
  out.append(head, kFrameHeaderSize);
  out.append(payload);
  return {};
}

WireMessage FrameBuilder::finish_message(std::uint16_t type) && {
  const char* payload = buffer_.get() + kFrameHeaderSize;
  return WireMessage{.type = type, .payload = Bytes(std::move(buffer_), payload, size())};
}

WireMessage new_error_message(Bytes payload) {
  return WireMessage{.type = kErrorMessageType, .payload = std::move(payload)};
}

std::expected<Bytes, FrameError> encode_error_message(std::string_view text,
                                                                    std::size_t max_payload) {
  return encode_frame(new_error_message(Bytes::copy_of(text)), max_payload);
}

std::expected<FrameDecoder, FrameError> new_frame_decoder(std::size_t max_payload,
                                                          std::size_t max_buffered_bytes) {
  if (max_payload >= kWireLimit) return std::unexpected(max_payload_exceeds_wire_limit(max_payload));
  const std::size_t required = max_payload + kFrameHeaderSize;
  if (max_buffered_bytes < required) {
    return std::unexpected(FrameError{.kind = FrameErrorKind::MaxBufferedBytesTooSmall,
                                      .max_buffered_bytes = max_buffered_bytes,
                                      .required = required});
  }
  return FrameDecoder(max_payload, max_buffered_bytes);
}

FrameDecoder::FrameDecoder(FrameDecoder&& other) noexcept
    : max_payload_(other.max_payload_),
      max_buffered_bytes_(other.max_buffered_bytes_),
      failed_(std::exchange(other.failed_, false)),
      storage_(std::move(other.storage_)),
      capacity_(std::exchange(other.capacity_, 0)),
      start_(std::exchange(other.start_, 0)),
      end_(std::exchange(other.end_, 0)) {}

FrameDecoder& FrameDecoder::operator=(FrameDecoder&& other) noexcept {
  if (this == &other) return *this;
  max_payload_ = other.max_payload_;
  max_buffered_bytes_ = other.max_buffered_bytes_;
  failed_ = std::exchange(other.failed_, false);
  storage_ = std::move(other.storage_);
  other.storage_.reset();
  capacity_ = std::exchange(other.capacity_, 0);
  start_ = std::exchange(other.start_, 0);
  end_ = std::exchange(other.end_, 0);
  return *this;
}

void FrameDecoder::fail() {
  failed_ = true;
  storage_.reset();
  capacity_ = 0;
  start_ = 0;
  end_ = 0;
}

std::expected<void, FrameError> push_frame_bytes(FrameDecoder& d, std::string_view bytes) {
  if (d.failed_) return std::unexpected(decoder_failed());
  const std::size_t buffered = d.end_ - d.start_;
  const std::size_t incoming = bytes.size();
  // buffered never exceeds the limit, so the subtraction cannot wrap and the comparison
  // cannot overflow.
  if (incoming > d.max_buffered_bytes_ - buffered) {
    const std::size_t limit = d.max_buffered_bytes_;
    d.fail();
    return std::unexpected(FrameError{.kind = FrameErrorKind::BufferCapacityExceeded,
                                      .max_buffered_bytes = limit,
                                      .buffered = buffered,
                                      .incoming = incoming});
  }
  if (incoming == 0) return {};

  if (d.capacity_ - d.end_ < incoming) {
    const std::size_t needed = buffered + incoming;
    if (d.storage_ && d.storage_.use_count() == 1 && d.capacity_ >= needed) {
      // No message shares the buffer any more: move the unread bytes to the front.
      std::memmove(d.storage_.get(), d.storage_.get() + d.start_, buffered);
    } else {
      // Sized to what is at hand, doubling while one frame arrives over several reads, so that
      // a session that sends little holds little.
      const std::size_t capacity =
          needed <= d.capacity_ ? d.capacity_ : std::max(needed, std::min(d.capacity_ * 2, d.max_buffered_bytes_));
      auto fresh = std::make_shared_for_overwrite<char[]>(capacity);
      if (buffered != 0) std::memcpy(fresh.get(), d.storage_.get() + d.start_, buffered);
      d.storage_ = std::move(fresh);
      d.capacity_ = capacity;
    }
    d.start_ = 0;
    d.end_ = buffered;
  }
  std::memcpy(d.storage_.get() + d.end_, bytes.data(), incoming);
  d.end_ += incoming;
  return {};
}

std::expected<std::optional<WireMessage>, FrameError> decode_frame(FrameDecoder& d) {
  if (d.failed_) return std::unexpected(decoder_failed());
  const std::size_t buffered = d.end_ - d.start_;
  if (buffered < kFrameHeaderSize) return std::nullopt;

  const char* head = d.storage_.get() + d.start_;
  const std::size_t length = read_u16_le(head);
  if (length > d.max_payload_) {
    const std::size_t max_payload = d.max_payload_;
    d.fail();
    return std::unexpected(payload_too_large(length, max_payload));
  }
  if (buffered < kFrameHeaderSize + length) return std::nullopt;

  WireMessage message{.type = read_u16_le(head + 2),
                      .payload = Bytes(d.storage_, head + kFrameHeaderSize, length)};
  d.start_ += kFrameHeaderSize + length;
  if (d.start_ == d.end_) {
    // Nothing left to read: the decoder lets go of the buffer (the messages keep what they
    // share of it), so a session waiting for input holds none.
    d.storage_.reset();
    d.capacity_ = 0;
    d.start_ = 0;
    d.end_ = 0;
  }
  return message;
}

std::optional<std::uint16_t> peek_frame_type(const FrameDecoder& d) {
  if (d.failed_ || d.end_ - d.start_ < kFrameHeaderSize) return std::nullopt;
  const char* head = d.storage_.get() + d.start_;
  const std::size_t length = read_u16_le(head);
  if (length > d.max_payload_ || d.end_ - d.start_ < kFrameHeaderSize + length) return std::nullopt;
  return read_u16_le(head + 2);
}

}  // namespace korvane::protocol
