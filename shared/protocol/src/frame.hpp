#pragma once
// Frames: the four-byte header (u16 LE payload length, u16 LE message type) and payload that
// carry every message on a client connection or server link. The frame writers (a payload built
// in place behind its reserved header, so that a frame is one allocation) and the incremental
// reader of one byte stream; the reader is owned by one connection task.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "message_types.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

inline constexpr std::size_t kFrameHeaderSize = 4;
// Payload lengths travel in 16 bits, so a maximum payload must be below this.
inline constexpr std::size_t kWireLimit = 65536;

enum class FrameErrorKind {
  MaxPayloadExceedsWireLimit,
  MaxBufferedBytesTooSmall,
  BufferCapacityExceeded,
  PayloadTooLarge,
  DecoderFailed,
};

// The error of the frame writer and reader. The fields that a kind uses are listed with it;
// the others stay 0.
struct FrameError {
  FrameErrorKind kind = FrameErrorKind::DecoderFailed;
  std::size_t max_payload = 0;         // MaxPayloadExceedsWireLimit, PayloadTooLarge
  std::size_t max_buffered_bytes = 0;  // MaxBufferedBytesTooSmall, BufferCapacityExceeded
  std::size_t required = 0;            // MaxBufferedBytesTooSmall
  std::size_t buffered = 0;            // BufferCapacityExceeded
  std::size_t incoming = 0;            // BufferCapacityExceeded
  std::size_t payload_length = 0;      // PayloadTooLarge

  // The display text, e.g. "payload length 70000 exceeds configured maximum 65535".
  std::string message() const;
  // The diagnostic form: the kind followed by its fields by name, e.g.
  // "PayloadTooLarge { payload_length: 70000, max_payload: 65535 }".
  std::string debug() const;

  friend bool operator==(const FrameError&, const FrameError&) = default;
};

// Writes one frame of exactly 4 + payload bytes in one allocation. Refuses a max payload that
// the length field cannot carry and a payload longer than max payload; never truncates.
[[nodiscard]] std::expected<Bytes, FrameError> encode_frame(const WireMessage& message,
                                                            std::size_t max_payload);
// The same for payload bytes held anywhere.
[[nodiscard]] std::expected<Bytes, FrameError> encode_frame_bytes(std::uint16_t type,
                                                                  std::string_view payload,
                                                                  std::size_t max_payload);

// Appends the same frame to `out`, for a caller that gathers several frames in one buffer. On a
// refusal `out` is as it was.
[[nodiscard]] std::expected<void, FrameError> append_frame(std::string& out, std::uint16_t type,
                                                           std::string_view payload,
                                                           std::size_t max_payload);
// Writes the header of a frame whose payload of `payload_length` bytes follows it, at `head`;
// the limits of encode_frame apply.
[[nodiscard]] std::expected<void, FrameError> write_frame_header(char* head, std::uint16_t type,
                                                                 std::size_t payload_length,
                                                                 std::size_t max_payload);

// A type-404 message whose payload shares the given bytes.
WireMessage new_error_message(Bytes payload);

// A type-404 frame carrying the text (already in the recipient's wire encoding).
[[nodiscard]] std::expected<Bytes, FrameError> encode_error_message(std::string_view text,
                                                                    std::size_t max_payload);

// A payload written straight into the buffer of its frame: the four header bytes are reserved
// in front, so finishing it as a frame writes the header in place and copies nothing. With the
// capacity given up front the whole frame is one allocation; past it the buffer grows.
// The argument writers of arguments.hpp write into it as into a std::string.
class FrameBuilder {
 public:
  explicit FrameBuilder(std::size_t payload_capacity = 0);
  FrameBuilder(FrameBuilder&&) noexcept = default;
  FrameBuilder& operator=(FrameBuilder&&) noexcept = default;
  FrameBuilder(const FrameBuilder&) = delete;
  FrameBuilder& operator=(const FrameBuilder&) = delete;

  void push_back(char c) { *extend(1) = c; }
  void append(std::string_view text);
  // `count` more payload bytes for the caller to write.
  char* extend(std::size_t count);

  std::size_t size() const { return end_ - kFrameHeaderSize; }
  bool empty() const { return size() == 0; }
  std::string_view payload() const {
    return {buffer_.get() + kFrameHeaderSize, end_ - kFrameHeaderSize};
  }

  // The frame, its header written in front of the payload; the limits of encode_frame apply.
  [[nodiscard]] std::expected<Bytes, FrameError> finish_frame(std::uint16_t type,
                                                              std::size_t max_payload) &&;
  // The message, whose payload is the buffer after the reserved header.
  [[nodiscard]] WireMessage finish_message(std::uint16_t type) &&;

 private:
  std::shared_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;            // bytes of buffer_, the header included
  std::size_t end_ = kFrameHeaderSize;  // bytes written, the header included
};

// The incremental reader of one byte stream. Complete frames come off the front of the
// buffer as messages whose payloads are slices of the receive buffer (no copy per message).
// An oversized frame or a buffer overflow makes it fail for good.
class FrameDecoder {
 public:
  // Move-only: a copy would share the receive buffer, and bytes pushed into one decoder would
  // overwrite bytes the other still has to read. A moved-from decoder keeps its limits and is
  // empty: nothing buffered, not failed, usable again.
  FrameDecoder(FrameDecoder&& other) noexcept;
  FrameDecoder& operator=(FrameDecoder&& other) noexcept;
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  std::size_t max_payload() const { return max_payload_; }
  std::size_t max_buffered_bytes() const { return max_buffered_bytes_; }
  std::size_t buffered() const { return end_ - start_; }
  bool failed() const { return failed_; }

 private:
  friend std::expected<FrameDecoder, FrameError> new_frame_decoder(std::size_t, std::size_t);
  friend std::expected<void, FrameError> push_frame_bytes(FrameDecoder&, std::string_view);
  friend std::expected<std::optional<WireMessage>, FrameError> decode_frame(FrameDecoder&);
  friend std::optional<std::uint16_t> peek_frame_type(const FrameDecoder&);

  FrameDecoder(std::size_t max_payload, std::size_t max_buffered_bytes)
      : max_payload_(max_payload), max_buffered_bytes_(max_buffered_bytes) {}
  void fail();

  std::size_t max_payload_;
  std::size_t max_buffered_bytes_;
  bool failed_ = false;
  // Bytes [start_, end_) of storage_ are received and not yet returned. Messages already
  // returned may still share storage_, so bytes before start_ are never written again; when
  // the tail has no room, the unread bytes move to a fresh buffer. Once every byte is returned
  // the decoder drops storage_: an idle decoder holds no buffer.
  std::shared_ptr<char[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

[[nodiscard]] std::expected<FrameDecoder, FrameError> new_frame_decoder(
    std::size_t max_payload, std::size_t max_buffered_bytes);

// Appends received bytes. A failed decoder keeps nothing and answers DecoderFailed.
[[nodiscard]] std::expected<void, FrameError> push_frame_bytes(FrameDecoder& decoder,
                                                               std::string_view bytes);

// The next complete message, or none when more bytes are needed.
[[nodiscard]] std::expected<std::optional<WireMessage>, FrameError> decode_frame(
    FrameDecoder& decoder);

// The type of the next message when it is complete and within the limit; none otherwise (and
// for a failed decoder). Takes nothing.
std::optional<std::uint16_t> peek_frame_type(const FrameDecoder& decoder);

}  // namespace korvane::protocol
