#pragma once
// Helpers for the message codec tests: Q stands for a double quote in payloads, and frames are
// read back into (type, payload).

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>

#include "bytes.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::protocol::testing {

inline std::string q(std::string text) {
  std::replace(text.begin(), text.end(), 'Q', '"');
  return text;
}

// The refusal of a decoder outcome, or none when it was not refused.
template <class Decoded>
auto refusal_of(const Decoded& decoded)
    -> std::optional<std::remove_cvref_t<decltype(*decoded.refusal())>> {
  if (const auto* refusal = decoded.refusal()) return *refusal;
  return std::nullopt;
}

// A message whose payload is `payload` with every Q turned into a double quote.
inline WireMessage msg(std::uint16_t type, std::string payload) {
  return WireMessage{type, Bytes::from_string(q(std::move(payload)))};
}

// A message whose payload is taken byte for byte.
inline WireMessage raw(std::uint16_t type, std::string payload) {
  return WireMessage{type, Bytes::from_string(std::move(payload))};
}

struct FrameParts {
  std::uint16_t length = 0;
  std::uint16_t type = 0;
  std::string payload;
  friend bool operator==(const FrameParts&, const FrameParts&) = default;
};

inline FrameParts parts(const Bytes& frame) {
  FrameParts out;
  out.length = static_cast<std::uint16_t>(frame[0] | (frame[1] << 8));
  out.type = static_cast<std::uint16_t>(frame[2] | (frame[3] << 8));
  out.payload = std::string(frame.view().substr(kFrameHeaderSize));
  return out;
}

inline FrameParts parts(const std::expected<Bytes, FrameError>& frame) { return parts(*frame); }

inline FrameParts frame_of(std::uint16_t type, std::string payload) {
  payload = q(std::move(payload));
  return FrameParts{static_cast<std::uint16_t>(payload.size()), type, payload};
}

}  // namespace korvane::protocol::testing
