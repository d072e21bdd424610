#pragma once
// The fixed answers of share-family requests (search 200, browse 211, hash find 9274 and the share
// commands): the end-of-results frames, the refusal notices with their end frames, and three
// helpers over a parsed search (whether it has usable keywords, its expansion into one term per
// keyword, a short summary for the operation log). A refused search or browse is closed exactly
// like an answered one that found nothing: every search ends with one 202, every browse with 213.
// Pure except for the diagnostic lines on standard error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "frame.hpp"
#include "messages/shares/share.hpp"
#include "protocol/text/key.hpp"
#include "shares/repository/share_error.hpp"
#include "wire_message.hpp"

namespace korvane::shares {

// The NCP hash-find request and its answer lines.
inline constexpr std::uint16_t kHashFindRequestType = 9274;

// The frames of one reply, in the order they go to the client; possibly empty (a frame that does
// not encode within the frame limit is left out).
using ShareReplyFrames = std::vector<protocol::Bytes>;

// Each search may hold at most this many filename clauses (after expansion into keywords and with
// repeats dropped), each keyword at most this many characters. Above either, the search is
// answered as one without a usable keyword, before any SQL is built.
inline constexpr std::size_t kSearchKeywordGroupLimit = 64;
inline constexpr std::size_t kSearchKeywordCharacterLimit = 255;

// --- End frames ---

// 202 with an empty payload.
[[nodiscard]] std::expected<protocol::Bytes, protocol::FrameError> build_search_end_frame(std::size_t frame_limit);
// 202 for a request of type 200, 213 for 211, both empty; nothing for other types.
std::optional<protocol::Bytes> build_result_end_frame(const protocol::WireMessage& request, std::size_t frame_limit);
// 213 carrying the given message's payload.
std::optional<protocol::Bytes> build_browse_end_echo_frame(const protocol::WireMessage& message,
                                                           std::size_t frame_limit);
// A browse: 213 with the browsed user's name in the session's wire encoding; otherwise the
// request's result end frame.
std::optional<protocol::Bytes> build_share_command_end_frame(const protocol::WireMessage& request,
                                                             const protocol::ShareMessage& command, bool utf8,
                                                             std::size_t frame_limit);

// --- Replies ---

// The request's result end frame; none when it has none.
std::optional<ShareReplyFrames> reply_with_result_end(const protocol::WireMessage& request, std::size_t frame_limit);
// 202 for a search, 213 echoing the request's payload for a browse, the "end" hash line with the
// count 0 for a hash find; nothing for anything else.
ShareReplyFrames reply_empty_result(const protocol::WireMessage& request, std::size_t frame_limit);
// The SHARE_INVALID_ARGUMENTS notice, unless silent.
ShareReplyFrames reply_share_command_invalid(protocol_text::ProtocolLocale locale, bool utf8, std::size_t frame_limit,
                                             bool silent);
// The POINT_SEARCH_REFUSED notice with the credit, then the command's end frame.
ShareReplyFrames reply_search_refused_for_points(const protocol::WireMessage& request,
                                                 const protocol::ShareMessage& command,
                                                 protocol_text::ProtocolLocale locale, bool utf8,
                                                 std::size_t frame_limit, std::int64_t credit);
// The SHARE_PAUSED_MAINTENANCE notice, then the command's end frame when a command is given.
ShareReplyFrames send_share_paused_notice(const protocol::WireMessage& request,
                                          const protocol::ShareMessage* command, protocol_text::ProtocolLocale locale,
                                          bool utf8, std::size_t frame_limit);

// --- Search helpers ---

// True for a record that is not a search. For a search: true when a FILENAME CONTAINS word gives
// at least one keyword and the expanded search stays within the keyword limits above; false
// otherwise (also without terms); the encoder's failure when it fails on a CONTAINS word before
// one gave a keyword.
[[nodiscard]] std::expected<bool, ShareError> search_has_keywords(const protocol::ShareMessage& command);

struct ExpandedSearch {
  protocol::ShareMessage command;
  // At least one FILENAME CONTAINS keyword was produced.
  bool has_keywords = true;
};

// search_has_keywords for a caller that holds the command's expansion (expand_search_keywords
// below) already: the same answer, with the words encoded again only when the expansion failed.
[[nodiscard]] std::expected<bool, ShareError> search_has_keywords(const protocol::ShareMessage& command,
                                                                  const std::optional<ExpandedSearch>& expanded);

// Each FILENAME CONTAINS or EXCLUDES word replaced by one term of its kind per keyword, in order;
// a term equal to an earlier filename term of the same kind is dropped (it cannot change the
// result); every other term copied. A record that is not a search comes back unchanged. None when
// the encoder fails on any word.
std::optional<ExpandedSearch> expand_search_keywords(const protocol::ShareMessage& command);

// True when the filename terms exceed kSearchKeywordGroupLimit or one of their texts exceeds
// kSearchKeywordCharacterLimit characters.
bool search_exceeds_keyword_limits(std::span<const protocol::SearchClause> terms);

// "+word" per CONTAINS term and "-word" per EXCLUDES term, in order, joined by spaces, cut to at
// most 256 bytes at a UTF-8 character boundary.
std::string summarize_search_terms(std::span<const protocol::SearchClause> terms);

}  // namespace korvane::shares
