#include "messages/shares/share.hpp"

#include <algorithm>
#include <optional>

#include "ascii_case.hpp"
#include "cp932.hpp"

namespace korvane::protocol {
namespace {

using Result = Decoded<ShareMessage, ShareRefusal>;

[[nodiscard]] std::expected<std::uint64_t, ShareRefusal> bounded_number(std::string_view token,
                                                                        std::uint64_t max) {
  const auto value = parse_share_number(token);
  if (!value || *value > max) return std::unexpected(ShareRefusal::BadNumber);
  return *value;
}

[[nodiscard]] std::expected<std::string, ShareRefusal> canonical_text(std::string_view bytes) {
  auto text = encoding::decode_canonical_cp932(bytes);
  if (!text) return std::unexpected(ShareRefusal::NotCanonicalCp932);
  return std::move(*text);
}

// 102 and 211: exactly one token, in canonical CP932; the token is a slice of the payload.
[[nodiscard]] std::expected<std::pair<Bytes, std::string>, ShareRefusal> single_token(
    const Bytes& payload) {
  const auto tokens = tokenize_share_payload(payload.view());
  if (!tokens) return std::unexpected(tokens.error());
  if (tokens->size() != 1) return std::unexpected(ShareRefusal::Malformed);
  auto text = canonical_text((*tokens)[0]);
  if (!text) return std::unexpected(text.error());
  return std::pair{payload.slice_of((*tokens)[0]), std::move(*text)};
}

Result decode_add_share(const Bytes& payload) {
  const auto tokens = tokenize_share_payload(payload.view());
  if (!tokens) return tokens.error();
  if (tokens->size() < kShareEntryTokens) return ShareRefusal::Malformed;
  auto entry = parse_share_entry(std::span(*tokens).first<kShareEntryTokens>());
  if (!entry) return entry.error();
  return ShareMessage{AddShare{std::move(*entry)}};
}

Result decode_add_typed_share(const Bytes& payload) {
  const auto tokens = tokenize_share_payload(payload.view());
  if (!tokens) return tokens.error();
  if (tokens->size() < 4) return ShareRefusal::Malformed;
  const std::string_view path = (*tokens)[0];
  auto path_text = canonical_text(path);
  if (!path_text) return path_text.error();
  const auto size = bounded_number((*tokens)[1], kMaxShareSize);
  if (!size) return size.error();
  const std::string_view class_token = (*tokens)[3];
  if (!encoding::is_canonical_cp932(class_token)) return ShareRefusal::NotCanonicalCp932;
  const std::string lowered = encoding::ascii_lowercase(class_token);
  const auto media = find_media_class(lowered);
  if (!media) {
    return lowered.find("mp3") != std::string::npos ? ShareRefusal::Mp3MediaClass
                                                    : ShareRefusal::UnknownMediaClass;
  }
  return ShareMessage{AddTypedShare{.path = Bytes::copy_of(path),
                                    .path_text = std::move(*path_text),
                                    .size = *size,
                                    .media = *media}};
}

Result decode_share_directory(const Bytes& payload) {
  const ShareTokens split = split_share_tokens(payload.view());
  const ShareTokenList& tokens = split.tokens;
  if (tokens.size() <= kShareEntryTokens) return ShareRefusal::Malformed;
  const std::string_view directory = tokens[0];
  if (has_share_control_byte(directory)) return ShareRefusal::Malformed;
  if (!encoding::is_canonical_cp932(directory)) return ShareRefusal::NotCanonicalCp932;

  ShareDirectory share;
  // Tokens after the last full group are ignored.
  for (std::size_t first = 1; first + kShareEntryTokens <= tokens.size();
       first += kShareEntryTokens) {
    const auto group = std::span(tokens).subspan(first).first<kShareEntryTokens>();
    const bool control = std::any_of(group.begin(), group.end(), has_share_control_byte);
    if (control) {
      ++share.other_refusals;
      continue;
    }
    auto entry = parse_share_entry(group, directory);
    if (entry) {
      share.entries.push_back(std::move(*entry));
    } else if (entry.error() == ShareRefusal::NotCanonicalCp932) {
      ++share.encoding_refusals;
    } else if (entry.error() == ShareRefusal::BadNumber) {
      ++share.range_refusals;
    } else {
      ++share.other_refusals;
    }
  }
  if (!split.ok) ++share.other_refusals;
  return ShareMessage{std::move(share)};
}

}  // namespace

std::expected<ShareEntry, ShareRefusal> parse_share_entry(
    std::span<const std::string_view, kShareEntryTokens> tokens, std::string_view directory) {
  const std::string_view name = tokens[0];
  // The entry outlives the message: its path is a copy, the directory and the name joined.
  Bytes path = Bytes::joined({directory, name});
  auto path_text = canonical_text(path.view());
  if (!path_text) return std::unexpected(path_text.error());
  const auto size = bounded_number(tokens[2], kMaxShareSize);
  const auto bitrate = bounded_number(tokens[3], kMaxShareNumber);
  const auto frequency = bounded_number(tokens[4], kMaxShareNumber);
  const auto duration = bounded_number(tokens[5], kMaxShareNumber);
  if (!size || !bitrate || !frequency || !duration) {
    return std::unexpected(ShareRefusal::BadNumber);
  }
  return ShareEntry{.path = std::move(path),
                    .path_text = std::move(*path_text),
                    .size = *size,
                    .bitrate = static_cast<std::uint32_t>(*bitrate),
                    .frequency = static_cast<std::uint32_t>(*frequency),
                    .duration = static_cast<std::uint32_t>(*duration)};
}

Decoded<ShareMessage, ShareRefusal> decode_share_message(const WireMessage& message) {
  const Bytes& payload = message.payload;
  switch (message.type) {
    case kAddShareType:
      return decode_add_share(payload);
    case kAddTypedShareType:
      return decode_add_typed_share(payload);
    case kShareDirectoryType:
      return decode_share_directory(payload);
    case kRemoveShareType: {
      auto token = single_token(payload);
      if (!token) return token.error();
      return ShareMessage{RemoveShare{std::move(token->first), std::move(token->second)}};
    }
    case kBrowseType: {
      auto token = single_token(payload);
      if (!token) return token.error();
      return ShareMessage{BrowseRequest{std::move(token->second)}};
    }
    case kUnshareAllType:
      return ShareMessage{UnshareAll{}};
    case kSearchType: {
      auto clauses = parse_search_query(payload, true);
      if (!clauses) return clauses.error();
      return ShareMessage{SearchRequest{std::move(*clauses)}};
    }
    default:
      return NotThisMessage{};
  }
}

}  // namespace korvane::protocol
