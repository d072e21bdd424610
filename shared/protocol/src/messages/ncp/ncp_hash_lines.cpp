#include "messages/ncp/ncp_hash_lines.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "digest.hpp"
#include "hex_digits.hpp"
#include "hex_text.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::size_t kHexDigestSize = 64;
constexpr std::string_view kAbsentWord = "absent ";
constexpr std::string_view kProofWord = "proof ";

// A field of at least one byte ended by a space, which is consumed; none otherwise.
std::optional<std::string_view> take_word(std::string_view& rest) {
  const auto space = rest.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  const auto word = rest.substr(0, space);
  rest.remove_prefix(space + 1);
  return word;
}

std::optional<PieceChallengeReply> parse_absent(std::string_view rest) {
  if (rest.size() <= kHexDigestSize + 1 || rest[kHexDigestSize] != ' ') return std::nullopt;
  const auto root = parse_hex_digest(rest.substr(0, kHexDigestSize));
  const auto piece = parse_decimal_u64(rest.substr(kHexDigestSize + 1));
  if (!root || !piece) return std::nullopt;
  return PieceAbsent{*root, *piece};
}

std::optional<PieceChallengeReply> parse_proof(const Bytes& payload, std::string_view rest) {
  const auto root_text = take_word(rest);
  const auto piece_text = root_text ? take_word(rest) : std::nullopt;
  const auto path_length_text = piece_text ? take_word(rest) : std::nullopt;
  if (!path_length_text || rest.empty()) return std::nullopt;
  const auto path_length = parse_decimal_u64(*path_length_text);
  if (!path_length) return std::nullopt;
  PieceProof proof;
  for (std::uint64_t i = 0; i < *path_length; ++i) {
    if (rest.size() <= kHexDigestSize + 1 || rest[kHexDigestSize] != ' ') return std::nullopt;
    const auto entry = parse_hex_digest(rest.substr(0, kHexDigestSize));
    if (!entry) return std::nullopt;
    proof.path.push_back(*entry);
    rest.remove_prefix(kHexDigestSize + 1);
  }
  const auto data_length_text = take_word(rest);
  if (!data_length_text || rest.empty()) return std::nullopt;
  const auto data_length = parse_decimal_u64(*data_length_text);
  if (!data_length || *data_length != rest.size()) return std::nullopt;
  const auto root = parse_hex_digest(*root_text);
  const auto piece = parse_decimal_u64(*piece_text);
  if (!root || !piece) return std::nullopt;
  proof.root = *root;
  proof.piece = *piece;
  proof.data = payload.slice_of(rest);
  return proof;
}

}  // namespace

std::string hex_digest(const RootHash& digest) { return encoding::encode_hex_lower(digest); }

std::optional<RootHash> parse_hex_digest(std::string_view text) {
  if (text.size() != kHexDigestSize) return std::nullopt;
  RootHash digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = encoding::hex_digit_value(text[2 * i], encoding::HexLetters::lower_case);
    const int low = encoding::hex_digit_value(text[2 * i + 1], encoding::HexLetters::lower_case);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string format_piece_challenge_line(const RootHash& root, std::uint64_t piece) {
  return join_fields({Field::text(hex_digest(root)), Field::number(piece)});
}

std::string format_hash_end_line(const RootHash& root, std::uint64_t results) {
  return join_fields({Field::text("end"), Field::text(hex_digest(root)), Field::number(results)});
}

std::string format_hash_removed_line(std::uint16_t code, const RootHash& root) {
  return join_fields({Field::text("removed"), Field::number(code), Field::text(hex_digest(root))});
}

std::string format_hash_reject_line(std::uint16_t code, std::optional<std::string_view> reason) {
  if (!reason) return join_fields({Field::text("reject"), Field::number(code)});
  return join_fields({Field::text("reject"), Field::number(code), Field::quoted(*reason)});
}

std::string format_hash_line(const RootHash& root) {
  return join_fields({Field::text("hash"), Field::text(hex_digest(root))});
}

std::optional<PieceChallengeReply> parse_piece_proof_reply(const Bytes& payload) {
  const auto text = payload.view();
  if (text.size() <= 6) return std::nullopt;
  if (text.starts_with(kAbsentWord)) return parse_absent(text.substr(kAbsentWord.size()));
  if (text.starts_with(kProofWord)) return parse_proof(payload, text.substr(kProofWord.size()));
  return std::nullopt;
}

bool verify_piece_proof(const RootHash& root, std::uint64_t file_size, std::uint64_t piece,
                        std::span<const RootHash> path, std::string_view data) {
  if (file_size == 0) return false;
  const std::uint64_t last_piece = (file_size - 1) / kHashPieceSize;
  if (piece > last_piece) return false;
  const std::uint64_t expected_length =
      std::min(file_size - kHashPieceSize * piece, kHashPieceSize);
  if (data.size() != expected_length) return false;
  const auto depth = static_cast<std::size_t>(std::bit_width(last_piece));
  if (path.size() != depth) return false;
  RootHash node = encoding::sha256(data);
  for (std::size_t level = 0; level < path.size(); ++level) {
    const bool right_child = ((piece >> level) & 1) != 0;
    node = right_child ? encoding::hash_digest_pair(path[level], node)
                       : encoding::hash_digest_pair(node, path[level]);
  }
  return node == root;
}

}  // namespace korvane::protocol
