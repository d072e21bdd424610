#pragma once
// NCP hash exchanges: the server's result lines (9275) and piece challenge (9276), the reader
// of a client's answer to a piece challenge, the check of a piece against a root hash, and the
// hexadecimal helpers they share. Pure; the client session and its hash workers call them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes.hpp"

namespace korvane::protocol {

// The root of the SHA-256 tree over a file's 16384-byte pieces.
using RootHash = std::array<std::uint8_t, 32>;

inline constexpr std::uint64_t kHashPieceSize = 16384;

// The result of one hash proof; the removed line carries the failure codes 1 to 3.
enum class HashProofResult : std::uint8_t { Ok = 0, Mismatch = 1, Absent = 2, Timeout = 3 };

// 64 lower-case hexadecimal digits.
std::string hex_digest(const RootHash& digest);
// Exactly 64 digits 0-9 or a-f; anything else is none.
std::optional<RootHash> parse_hex_digest(std::string_view text);
// One or more ASCII digits (leading zeros allowed), no overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

std::string format_piece_challenge_line(const RootHash& root, std::uint64_t piece);  // 9276
std::string format_hash_end_line(const RootHash& root, std::uint64_t results);       // 9275
std::string format_hash_removed_line(std::uint16_t code, const RootHash& root);       // 9275
// "reject <code>", then ' "<reason>"' when a reason is given (copied, not escaped).
std::string format_hash_reject_line(std::uint16_t code, std::optional<std::string_view> reason);
std::string format_hash_line(const RootHash& root);  // 9275

struct PieceAbsent {
  RootHash root{};
  std::uint64_t piece = 0;
};

struct PieceProof {
  RootHash root{};
  std::uint64_t piece = 0;
  std::vector<RootHash> path;  // sibling hashes from the leaf level up
  Bytes data;                  // the piece's bytes, a slice of the payload
};

using PieceChallengeReply = std::variant<PieceAbsent, PieceProof>;

// "absent <root> <piece>" or "proof <root> <piece> <n> <hash>... <length> <data>"; none when
// invalid in any way.
std::optional<PieceChallengeReply> parse_piece_proof_reply(const Bytes& payload);

// Whether the data is piece `piece` of a file of `file_size` bytes with that root, proved by
// exactly as many path hashes as the tree is deep.
bool verify_piece_proof(const RootHash& root, std::uint64_t file_size, std::uint64_t piece,
                        std::span<const RootHash> path, std::string_view data);

}  // namespace korvane::protocol
