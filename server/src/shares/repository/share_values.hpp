#pragma once
// How the share database stores its values: a SessionId as 16 bytes (its two 64-bit words,
// first word first, each little-endian), a generation as 8 big-endian bytes, a file name's
// FNV-1a hash as the signed integer of the same bits, and the millisecond timestamp of a count
// row. Plus the saturating arithmetic the counts use. Pure.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "state/session_registry/session_id.hpp"

namespace korvane::shares {

using session_registry::SessionHandle;
using session_registry::SessionId;

std::array<std::uint8_t, 16> encode_session_instance(const SessionId& id);
std::array<std::uint8_t, 8> encode_session_generation(std::uint64_t generation);
// None when the blob has another length.
std::optional<SessionId> decode_session_instance(std::span<const std::uint8_t> bytes);
std::optional<std::uint64_t> decode_session_generation(std::span<const std::uint8_t> bytes);

// A session handle in its stored form, kept alive for binding.
struct EncodedSessionHandle {
  std::array<std::uint8_t, 16> instance;
  std::array<std::uint8_t, 8> generation;
  explicit EncodedSessionHandle(const SessionHandle& handle)
      : instance(encode_session_instance(handle.id)), generation(encode_session_generation(handle.generation)) {}
};

std::int64_t share_filename_hash(std::string_view name);

// Wall-clock milliseconds since the epoch; 0 before the epoch, capped at the signed maximum.
std::int64_t share_now_millis();

std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);
// An unsigned count plus a signed delta, clamped to 0 and the unsigned maximum.
std::uint64_t saturating_offset(std::uint64_t count, std::int64_t delta);

}  // namespace korvane::shares
