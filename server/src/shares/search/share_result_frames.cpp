#include "shares/search/share_result_frames.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "frame.hpp"
#include "message_types.hpp"
#include "wire_text.hpp"

namespace korvane::shares {
namespace {

constexpr std::uint8_t kResultFrameModeratorLevel = 2;

ShareFrameError share_frame_error_of(protocol::TextFrameError error) {
  return error == protocol::TextFrameError::Unencodable ? ShareFrameError::Unencodable : ShareFrameError::TooLarge;
}

// The text in the requester's encoding, framed as `type` within the limit.
std::expected<protocol::Bytes, ShareFrameError> share_result_text_frame(std::uint16_t type, std::string_view text,
                                                                        bool utf8, std::size_t frame_limit) {
  std::string frame;
  frame.reserve(protocol::kFrameHeaderSize + text.size());
  if (auto appended = protocol::append_text_frame(frame, type, text, utf8, frame_limit); !appended) {
    return std::unexpected(share_frame_error_of(appended.error()));
  }
  return protocol::Bytes::from_string(std::move(frame));
}

// One space, then the number in decimal.
void append_spaced_decimal(std::string& text, std::uint64_t value) {
  char digits[1 + std::numeric_limits<std::uint64_t>::digits10 + 1];
  digits[0] = ' ';
  const auto end = std::to_chars(digits + 1, digits + sizeof digits, value).ptr;
  text.append(digits, static_cast<std::size_t>(end - digits));
}

// "filename" hash size bitrate frequency duration, absent media fields as 0.
template <class Row>
void append_share_file_fields(std::string& text, const Row& row, std::string_view hash_text) {
  text += '"';
  text += row.filename;
  text += "\" ";
  text += hash_text;
  append_spaced_decimal(text, row.size);
  append_spaced_decimal(text, row.bitrate.value_or(0));
  append_spaced_decimal(text, row.frequency.value_or(0));
  append_spaced_decimal(text, row.duration.value_or(0));
}

// A + B - C of the owner's queue counters, exact for any three 64-bit values; "n/a" without them.
void append_share_queue_figure(std::string& text, const std::optional<std::array<std::uint64_t, 3>>& counters) {
  if (!counters) {
    text += "n/a";
    return;
  }
  const auto [a, b, c] = *counters;
  __extension__ using WideFigure = __int128;
  const WideFigure figure = static_cast<WideFigure>(a) + static_cast<WideFigure>(b) - static_cast<WideFigure>(c);
  if (figure >= 0) {
    // Up to 2^65 - 2, beyond 64 bits.
    __extension__ using WideUnsigned = unsigned __int128;
    fmt::format_to(std::back_inserter(text), "{}", static_cast<WideUnsigned>(figure));
    return;
  }
  // Down to -(2^64 - 1): the magnitude fits 64 bits.
  fmt::format_to(std::back_inserter(text), "-{}", static_cast<std::uint64_t>(-figure));
}

void append_share_software(std::string& text, std::string_view software) {
  text += ' ';
  if (software.empty()) {
    text += "\"\"";
  } else if (software.find(' ') != std::string_view::npos) {
    text += '"';
    text += software;
    text += '"';
  } else {
    text += software;
  }
}

}  // namespace

SearchTerms split_search_terms(std::span<const protocol::SearchClause> terms) {
  using protocol::SearchClauseKind;
  SearchTerms split;
  for (const auto& term : terms) {
    switch (term.kind) {
      case SearchClauseKind::FilenameContains: split.include.push_back(term.text); break;
      case SearchClauseKind::FilenameExcludes: split.exclude.push_back(term.text); break;
      case SearchClauseKind::MaxResults:
        if (!split.max_results) {
          split.max_results = static_cast<std::uint32_t>(
              std::min<std::uint64_t>(term.number, std::numeric_limits<std::uint32_t>::max()));
        }
        break;
      case SearchClauseKind::ShowSoftware: split.show_software = true; break;
      case SearchClauseKind::ShowQueue: split.show_queue = true; break;
      default: break;
    }
  }
  return split;
}

std::string_view share_frame_error_text(ShareFrameError error) {
  switch (error) {
    case ShareFrameError::Unencodable: return "the text cannot be encoded for the requester";
    case ShareFrameError::TooLarge: return "the payload exceeds the frame limit";
  }
  return "unknown share frame error";
}

std::uint32_t shown_owner_address(std::optional<std::uint32_t> address, bool show_addresses,
                                  std::uint8_t requester_level) {
  if (!address) return 0;
  return show_addresses || requester_level >= kResultFrameModeratorLevel ? *address : 0;
}

namespace {

// " nickname address speed[ queue][ software]": the owner's fields of a result line.
void append_share_owner_fields(std::string& text, const ShareOwnerView& owner, const ShareResultRequest& request) {
  text += ' ';
  text += owner.nickname;
  append_spaced_decimal(text, shown_owner_address(owner.address, request.show_addresses, request.requester_level));
  append_spaced_decimal(text, owner.link_speed);
  if (request.show_queue) {
    text += ' ';
    append_share_queue_figure(text, owner.queue_counters);
  }
  if (request.show_software) append_share_software(text, owner.software);
}

// The text of a result line, put together in a buffer kept per thread, so that a search of many
// results makes no allocation per line; valid until the thread's next call.
std::string_view share_result_text(std::string_view prefix, std::string_view hash_text, const SearchRow& row,
                                   const ShareOwnerView& owner, const ShareResultRequest& request) {
  thread_local std::string text;
  text.clear();
  text += prefix;
  append_share_file_fields(text, row, hash_text);
  append_share_owner_fields(text, owner, request);
  return text;
}

std::expected<void, ShareFrameError> append_share_text_frame(std::string& out, std::uint16_t type,
                                                            std::string_view text,
                                                            const ShareResultRequest& request) {
  if (auto appended = protocol::append_text_frame(out, type, text, request.utf8, request.frame_limit); !appended) {
    return std::unexpected(share_frame_error_of(appended.error()));
  }
  return {};
}

}  // namespace

void append_share_result_file_text(std::string& text, std::string_view hash_text, const SearchRowView& row) {
  append_share_file_fields(text, row, hash_text);
}

std::expected<void, ShareFrameError> append_share_result_frame_of_file_text(std::string& out, std::uint16_t type,
                                                                           std::string_view file_text,
                                                                           const ShareOwnerView& owner,
                                                                           const ShareResultRequest& request) {
  thread_local std::string text;
  text.clear();
  text += file_text;
  append_share_owner_fields(text, owner, request);
  return append_share_text_frame(out, type, text, request);
}

std::expected<protocol::Bytes, ShareFrameError> build_share_result_frame(std::uint16_t type, std::string_view prefix,
                                                                         std::string_view hash_text,
                                                                         const SearchRow& row,
                                                                         const ShareOwnerView& owner,
                                                                         const ShareResultRequest& request) {
  return share_result_text_frame(type, share_result_text(prefix, hash_text, row, owner, request), request.utf8,
                                 request.frame_limit);
}

std::expected<void, ShareFrameError> append_browse_result_frame(std::string& out, std::string_view nickname,
                                                               const BrowseRowView& row, bool utf8,
                                                               std::size_t frame_limit) {
  // Kept per thread like a result line's text: a browse of thousands of files allocates nothing
  // per file.
  thread_local std::string text;
  text.clear();
  text += nickname;
  text += ' ';
  append_share_file_fields(text, row, kShareResultZeroHash);
  if (auto appended = protocol::append_text_frame(out, protocol::kBrowseResultType, text, utf8, frame_limit);
      !appended) {
    return std::unexpected(share_frame_error_of(appended.error()));
  }
  return {};
}

std::expected<protocol::Bytes, ShareFrameError> build_browse_end_frame_with_address(std::string_view nickname,
                                                                                    std::uint32_t address, bool utf8,
                                                                                    std::size_t frame_limit) {
  return share_result_text_frame(protocol::kBrowseEndType, fmt::format("{} {}", nickname, address), utf8,
                                 frame_limit);
}

std::expected<protocol::Bytes, ShareFrameError> build_browse_end_frame(std::string_view nickname, bool utf8,
                                                                       std::size_t frame_limit) {
  return share_result_text_frame(protocol::kBrowseEndType, nickname, utf8, frame_limit);
}

}  // namespace korvane::shares
