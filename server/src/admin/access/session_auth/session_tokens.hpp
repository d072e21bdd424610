#pragma once
// The secrets of a console session: 32-byte tokens from the secure random source, their text
// form (64 lower-case hex digits), SHA-256 digests and a constant-time comparison. Pure apart
// from the random source.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::admin_session_auth {

using Token = std::array<std::uint8_t, 32>;
using Digest = std::array<std::uint8_t, 32>;

// None when the secure random source fails.
std::optional<Token> draw_token();

std::string encode_token_hex(const Token& token);
// Exactly 64 ASCII hex digits, either case; none otherwise.
std::optional<Token> decode_token_hex(std::string_view text);

Digest sha256(std::span<const std::uint8_t> bytes);
Digest sha256(std::string_view text);

// Compares every byte whatever the first difference.
bool same_secret(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace korvane::admin_session_auth
