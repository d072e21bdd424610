#include "shares/search/share_command_replies.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <variant>

#include "message_types.hpp"
#include "messages/ncp/ncp_hash_lines.hpp"
#include "messages/ncp/ncp_texts.hpp"
#include "protocol/text/catalog.hpp"
#include "shares/search/search_keywords.hpp"
#include "shares/search/share_result_frames.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::shares {
namespace {

using protocol::SearchClause;
using protocol::SearchClauseKind;
using protocol_text::Key;

constexpr std::size_t kSearchSummaryLimit = 256;

void write_share_reply_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fputs(text.c_str(), stderr);
}

// A 404 notice of the text in the session's wire encoding; none (with the line written) when the
// text or the frame cannot be encoded.
std::optional<protocol::Bytes> share_reply_notice(std::string_view text, bool utf8, std::size_t frame_limit,
                                                  std::string_view degraded_line) {
  auto wire = protocol::encode_wire_text(text, utf8);
  auto frame = wire ? protocol::encode_frame_bytes(protocol::kErrorMessageType, wire->view(), frame_limit)
                    : std::expected<protocol::Bytes, protocol::FrameError>(std::unexpect);
  if (!frame) {
    write_share_reply_line(degraded_line);
    return std::nullopt;
  }
  return std::move(*frame);
}

std::optional<protocol::Bytes> empty_share_frame(std::uint16_t type, std::size_t frame_limit) {
  auto frame = protocol::encode_frame_bytes(type, {}, frame_limit);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

void push_share_reply_frame(ShareReplyFrames& frames, std::optional<protocol::Bytes> frame) {
  if (frame) frames.push_back(std::move(*frame));
}

bool is_filename_term(const SearchClause& term) {
  return term.kind == SearchClauseKind::FilenameContains || term.kind == SearchClauseKind::FilenameExcludes;
}

std::size_t search_text_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) (void)encoding::next_code_point(text, pos);
  return count;
}

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 character.
std::string_view cut_search_summary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::expected<protocol::Bytes, protocol::FrameError> build_search_end_frame(std::size_t frame_limit) {
  return protocol::encode_frame_bytes(protocol::kSearchEndType, {}, frame_limit);
}

std::optional<protocol::Bytes> build_result_end_frame(const protocol::WireMessage& request, std::size_t frame_limit) {
  switch (request.type) {
    case protocol::kSearchType:
      return empty_share_frame(protocol::kSearchEndType, frame_limit);
    case protocol::kBrowseType:
      return empty_share_frame(protocol::kBrowseEndType, frame_limit);
    default:
      return std::nullopt;
  }
}

std::optional<protocol::Bytes> build_browse_end_echo_frame(const protocol::WireMessage& message,
                                                           std::size_t frame_limit) {
  auto frame = protocol::encode_frame_bytes(protocol::kBrowseEndType, message.payload.view(), frame_limit);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

std::optional<protocol::Bytes> build_share_command_end_frame(const protocol::WireMessage& request,
                                                             const protocol::ShareMessage& command, bool utf8,
                                                             std::size_t frame_limit) {
  if (const auto* browse = std::get_if<protocol::BrowseRequest>(&command)) {
    auto frame = build_browse_end_frame(browse->user_name, utf8, frame_limit);
    if (!frame) return std::nullopt;
    return std::move(*frame);
  }
  return build_result_end_frame(request, frame_limit);
}

std::optional<ShareReplyFrames> reply_with_result_end(const protocol::WireMessage& request, std::size_t frame_limit) {
  auto frame = build_result_end_frame(request, frame_limit);
  if (!frame) return std::nullopt;
  return ShareReplyFrames{std::move(*frame)};
}

ShareReplyFrames reply_empty_result(const protocol::WireMessage& request, std::size_t frame_limit) {
  ShareReplyFrames frames;
  switch (request.type) {
    case protocol::kSearchType:
      push_share_reply_frame(frames, empty_share_frame(protocol::kSearchEndType, frame_limit));
      break;
    case protocol::kBrowseType:
      push_share_reply_frame(frames, build_browse_end_echo_frame(request, frame_limit));
      break;
    case kHashFindRequestType: {
      const auto command = protocol::parse_hash_command(request.payload);
      const auto* find = command ? std::get_if<protocol::FindRoot>(&*command) : nullptr;
      if (find == nullptr) break;
      auto frame = protocol::encode_frame_bytes(protocol::kNcpHashResultType,
                                                protocol::format_hash_end_line(find->root, 0), frame_limit);
      if (frame) frames.push_back(std::move(*frame));
      break;
    }
    default:
      break;
  }
  return frames;
}

ShareReplyFrames reply_share_command_invalid(protocol_text::ProtocolLocale locale, bool utf8, std::size_t frame_limit,
                                             bool silent) {
  ShareReplyFrames frames;
  if (silent) return frames;
  push_share_reply_frame(frames, share_reply_notice(protocol_text::lookup_protocol_text(Key::SHARE_INVALID_ARGUMENTS, locale),
                                                    utf8, frame_limit,
                                                    "KORVANE_SHARE_COMMAND_DEGRADED invalid-arguments-response"));
  return frames;
}

ShareReplyFrames reply_search_refused_for_points(const protocol::WireMessage& request,
                                                 const protocol::ShareMessage& command,
                                                 protocol_text::ProtocolLocale locale, bool utf8,
                                                 std::size_t frame_limit, std::int64_t credit) {
  ShareReplyFrames frames;
  const std::string credit_text = std::to_string(credit);
  const std::string text = protocol_text::render_protocol_text(Key::POINT_SEARCH_REFUSED, locale,
                                                               {{"credit", credit_text}});
  push_share_reply_frame(frames, share_reply_notice(text, utf8, frame_limit,
                                                    "KORVANE_POINTS_DEGRADED error_id=search-refusal-notice"));
  push_share_reply_frame(frames, build_share_command_end_frame(request, command, utf8, frame_limit));
  return frames;
}

ShareReplyFrames send_share_paused_notice(const protocol::WireMessage& request,
                                          const protocol::ShareMessage* command, protocol_text::ProtocolLocale locale,
                                          bool utf8, std::size_t frame_limit) {
  ShareReplyFrames frames;
  push_share_reply_frame(frames, share_reply_notice(protocol_text::lookup_protocol_text(Key::SHARE_PAUSED_MAINTENANCE, locale),
                                                    utf8, frame_limit,
                                                    "KORVANE_SHARE_PAUSED_DEGRADED maintenance-notice"));
  if (command != nullptr) {
    push_share_reply_frame(frames, build_share_command_end_frame(request, *command, utf8, frame_limit));
  }
  return frames;
}

bool search_exceeds_keyword_limits(std::span<const SearchClause> terms) {
  std::size_t groups = 0;
  for (const auto& term : terms) {
    if (!is_filename_term(term)) continue;
    if (++groups > kSearchKeywordGroupLimit) return true;
    if (search_text_characters(term.text) > kSearchKeywordCharacterLimit) return true;
  }
  return false;
}

std::optional<ExpandedSearch> expand_search_keywords(const protocol::ShareMessage& command) {
  const auto* search = std::get_if<protocol::SearchRequest>(&command);
  if (search == nullptr) return ExpandedSearch{command, true};
  protocol::SearchRequest expanded;
  bool has_keywords = false;
  for (const auto& term : search->clauses) {
    if (!is_filename_term(term)) {
      expanded.clauses.push_back(term);
      continue;
    }
    auto keywords = encode_search_keywords(term.text);
    if (!keywords) return std::nullopt;
    for (auto& keyword : *keywords) {
      const bool repeated = std::any_of(expanded.clauses.begin(), expanded.clauses.end(), [&](const SearchClause& c) {
        return c.kind == term.kind && c.text == keyword;
      });
      if (term.kind == SearchClauseKind::FilenameContains) has_keywords = true;
      if (repeated) continue;
      SearchClause one = term;
      one.text = std::move(keyword);
      expanded.clauses.push_back(std::move(one));
    }
  }
  return ExpandedSearch{protocol::ShareMessage(std::move(expanded)), has_keywords};
}

std::expected<bool, ShareError> search_has_keywords(const protocol::ShareMessage& command) {
  const auto* search = std::get_if<protocol::SearchRequest>(&command);
  if (search == nullptr) return true;
  bool found = false;
  for (const auto& term : search->clauses) {
    if (term.kind != SearchClauseKind::FilenameContains) continue;
    auto keywords = encode_search_keywords(term.text);
    if (!keywords) return std::unexpected(keywords.error());
    if (!keywords->empty()) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  // The whole search must stay within the limits; a later word the encoder refuses is left to
  // the expansion, which ends the search without an answer.
  auto expanded = expand_search_keywords(command);
  if (!expanded) return true;
  return !search_exceeds_keyword_limits(std::get<protocol::SearchRequest>(expanded->command).clauses);
}

std::expected<bool, ShareError> search_has_keywords(const protocol::ShareMessage& command,
                                                    const std::optional<ExpandedSearch>& expanded) {
  if (!std::holds_alternative<protocol::SearchRequest>(command)) return true;
  // Which word failed, and whether a keyword came before it, decides the answer.
  if (!expanded) return search_has_keywords(command);
  if (!expanded->has_keywords) return false;
  return !search_exceeds_keyword_limits(std::get<protocol::SearchRequest>(expanded->command).clauses);
}

std::string summarize_search_terms(std::span<const SearchClause> terms) {
  std::string summary;
  for (const auto& term : terms) {
    if (!is_filename_term(term)) continue;
    if (!summary.empty()) summary += ' ';
    summary += term.kind == SearchClauseKind::FilenameContains ? '+' : '-';
    summary += term.text;
    if (summary.size() > kSearchSummaryLimit) break;
  }
  return std::string(cut_search_summary(summary, kSearchSummaryLimit));
}

}  // namespace korvane::shares
