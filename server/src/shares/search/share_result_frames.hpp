#pragma once
// The result frames of searches, hash finds and browses, and the parameters a search worker takes
// from a parsed query. A search or hash-find row (201 or 9275) carries the file, its owner's
// nickname, address and link speed, and on request the owner's queue figure and client software;
// a browse row (212) carries the browsed user's file; a browse ends with 213 holding the user's
// name, with or without the address. Every frame is built in the requester's wire encoding (UTF-8
// or strict CP932) within the frame limit, or not at all. Pure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "messages/shares/search_query.hpp"
#include "shares/search/browse_readers.hpp"
#include "shares/search/search_reader.hpp"

namespace korvane::shares {

// --- Query terms ---

struct SearchTerms {
  // The value of the first MAX_RESULTS term; none when there is none.
  std::optional<std::uint32_t> max_results;
  // The FILENAME CONTAINS and EXCLUDES words, in query order.
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool show_queue = false;
  bool show_software = false;

  friend bool operator==(const SearchTerms&, const SearchTerms&) = default;
};

// One pass over the terms; kinds other than the five above are ignored.
SearchTerms split_search_terms(std::span<const protocol::SearchClause> terms);

// --- Result frames ---

// The hash field of a search result and of every browse result.
inline constexpr std::string_view kShareResultZeroHash = "00000000000000000000000000000000";
// What a hash-find result line starts with.
inline constexpr std::string_view kHashFindResultPrefix = "result ";

// The session sharing a file, as the worker holds it.
struct ShareOwnerView {
  std::string nickname;
  std::string software;  // the client's version text
  std::optional<std::uint32_t> address;
  std::uint8_t link_speed = 0;
  // The owner's queue counters A, B and C; none when the owner's transfer counters are unknown.
  std::optional<std::array<std::uint64_t, 3>> queue_counters;
};

// Who a result frame is for and what the query asked to see.
struct ShareResultRequest {
  bool show_addresses = false;  // the worker's show-addresses switch
  std::uint8_t requester_level = 0;
  bool utf8 = false;
  bool show_queue = false;
  bool show_software = false;
  std::size_t frame_limit = 0;
};

enum class ShareFrameError : std::uint8_t {
  Unencodable,  // a text has no form in the requester's encoding
  TooLarge,     // the payload is above the frame limit
};
std::string_view share_frame_error_text(ShareFrameError error);

// The owner's address as a result shows it: its value when it has one and the requester may see
// addresses (the show-addresses switch, or a level of Moderator or above), 0 otherwise.
std::uint32_t shown_owner_address(std::optional<std::uint32_t> address, bool show_addresses,
                                  std::uint8_t requester_level);

// prefix"filename" hash size bitrate frequency duration nickname address speed[ queue][ software],
// framed as `type` (201 with an empty prefix and kShareResultZeroHash for a search; 9275 with
// kHashFindResultPrefix and the file's hash for a hash find). A media field the row lacks is 0.
// The queue figure is A + B - C (may be negative), "n/a" without counters; the software text is
// written as "" when empty and between double quotes when it holds a space.
[[nodiscard]] std::expected<protocol::Bytes, ShareFrameError> build_share_result_frame(
    std::uint16_t type, std::string_view prefix, std::string_view hash_text, const SearchRow& row,
    const ShareOwnerView& owner, const ShareResultRequest& request);

// A search result in two steps, for a caller that gathers results in one buffer and reads a row
// before it knows the row's holder: the file's part of the line ("filename" hash size bitrate
// frequency duration, as above, without a prefix) appended to `text` from the row where the
// statement holds it; later, the frame of that part followed by the owner's fields appended to
// `out` (on a refusal `out` is as it was). The frame is the one build_share_result_frame builds.
void append_share_result_file_text(std::string& text, std::string_view hash_text, const SearchRowView& row);
[[nodiscard]] std::expected<void, ShareFrameError> append_share_result_frame_of_file_text(
    std::string& out, std::uint16_t type, std::string_view file_text, const ShareOwnerView& owner,
    const ShareResultRequest& request);

// 212: nickname "filename" kShareResultZeroHash size bitrate frequency duration, appended to
// `out` as one frame (nothing appended on an error).
[[nodiscard]] std::expected<void, ShareFrameError> append_browse_result_frame(std::string& out,
                                                                            std::string_view nickname,
                                                                            const BrowseRowView& row, bool utf8,
                                                                            std::size_t frame_limit);

// 213: nickname and the address value (computed by the caller with shown_owner_address).
[[nodiscard]] std::expected<protocol::Bytes, ShareFrameError> build_browse_end_frame_with_address(
    std::string_view nickname, std::uint32_t address, bool utf8, std::size_t frame_limit);

// 213: the nickname alone, for a browse that ends before it reaches the worker.
[[nodiscard]] std::expected<protocol::Bytes, ShareFrameError> build_browse_end_frame(std::string_view nickname,
                                                                                   bool utf8,
                                                                                   std::size_t frame_limit);

}  // namespace korvane::shares
