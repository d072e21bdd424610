#pragma once
// Fuzz input read as a message: the first two bytes are the message type (little endian), the
// rest is the payload, copied into a buffer of exactly its size so that the sanitizers see any
// read past its end.

#include <cstddef>
#include <cstdint>

#include "bytes.hpp"
#include "fuzz_target.hpp"
#include "wire_message.hpp"

namespace korvane::fuzz {

inline protocol::WireMessage message_of(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return protocol::WireMessage{0, protocol::Bytes()};
  const auto type = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  return protocol::WireMessage{type, protocol::Bytes::copy_of(as_text(data + 2, size - 2))};
}

// One byte of the input taken off the front (0 when there is none).
inline std::uint8_t take_byte(const std::uint8_t*& data, std::size_t& size) {
  if (size == 0) return 0;
  --size;
  return *data++;
}

}  // namespace korvane::fuzz

// A target named after a decoder of one message: it decodes the input read as a message and
// makes sure an outcome of the decoder is in the one state it reports.
#define KORVANE_FUZZ_MESSAGE_DECODER(decoder)                                                     \
  KORVANE_FUZZ_TARGET(decoder) {                                                                  \
    const auto message = ::korvane::fuzz::message_of(data, size);                                 \
    const auto outcome = ::korvane::protocol::decoder(message);                                   \
    ::korvane::fuzz::require(outcome.ok() + outcome.refused() + outcome.not_this_message() == 1); \
    return 0;                                                                                     \
  }
