#pragma once
// The token reader of the share family (add, remove and directory shares, search, browse) and
// the refusal codes those messages share. Stricter than split_arguments: spaces may repeat,
// quoted tokens must close before a space, and the payload must be canonical CP932 without
// control bytes. Used by the share and search decoders.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>

namespace korvane::protocol {

enum class ShareRefusal : std::uint8_t {
  // A message type without a share meaning (a decoder reports it as not-this-message); for a
  // share keyword, an empty keyword.
  NoShareMeaning = 0,
  NotCanonicalCp932 = 1,
  // A control byte, bad quoting, a missing or unknown token, too few tokens, or a search
  // without a contains clause.
  Malformed = 2,
  TooFewSearchTokens = 3,
  MissingFilenameContains = 4,
  BadNumber = 5,  // not decimal, or out of range
  UnknownMediaClass = 6,
  Mp3MediaClass = 7,
};

std::ostream& operator<<(std::ostream& out, ShareRefusal refusal);

// The largest file size and the largest bitrate, frequency, duration or result count that
// share messages and searches accept.
inline constexpr std::uint64_t kMaxShareSize = 0x7FFF'FFFF'FFFF'FFFFull;  // 2^63 - 1
inline constexpr std::uint64_t kMaxShareNumber = 0x7FFF'FFFFull;          // 2^31 - 1

// An add-share or a search has a few tokens: they stay inline, without an allocation. Each
// token views the payload, so a list lives no longer than the message it was cut from.
inline constexpr std::size_t kInlineShareTokens = 16;
using ShareTokenList = boost::container::small_vector<std::string_view, kInlineShareTokens>;

// The tokens read before the end or the first malformed token, and whether the whole payload
// was well-formed.
struct ShareTokens {
  ShareTokenList tokens;
  bool ok = true;
};

// Cuts the payload into tokens without checking bytes or encoding.
ShareTokens split_share_tokens(std::string_view payload);

// Refuses a control byte (Malformed), then a payload that is not canonical CP932, then a
// malformed token stream (Malformed).
[[nodiscard]] std::expected<ShareTokenList, ShareRefusal> tokenize_share_payload(
    std::string_view payload);

// A byte below 0x20, or 0x7F.
bool has_share_control_byte(std::string_view text);

// One or more ASCII digits (leading zeros allowed) that fit in 64 bits; else BadNumber.
[[nodiscard]] std::expected<std::uint64_t, ShareRefusal> parse_share_number(std::string_view token);

// The token with a to z raised; Malformed when any byte is 0x80 or above.
[[nodiscard]] std::expected<std::string, ShareRefusal> uppercase_ascii_keyword(
    std::string_view token);

}  // namespace korvane::protocol
