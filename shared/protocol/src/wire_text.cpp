#include "wire_text.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "cp932.hpp"
#include "frame.hpp"
#include "utf8.hpp"

namespace korvane::protocol {

namespace {

// The text in the session's wire encoding as an owned string.
[[nodiscard]] std::expected<std::string, Cp932Error> wire_string(std::string_view text, bool utf8) {
  if (utf8) return std::string(text);
  return encoding::encode_cp932_text(text);
}

// Length of the longest run of whole CP932 characters at the start of `body` that fits in
// `budget` bytes. A lead byte counts as a two-byte character even when its trail byte is
// not a valid one, so a cut never separates the two bytes.
std::size_t cp932_whole_characters_within(std::string_view body, std::size_t budget) {
  std::size_t taken = 0;
  while (taken < body.size()) {
    const std::size_t width =
        encoding::is_cp932_lead_byte(static_cast<unsigned char>(body[taken])) ? 2 : 1;
    if (width > body.size() - taken || width > budget - taken) break;
    taken += width;
  }
  return taken;
}

// In valid UTF-8 a cut lies on a character boundary unless the next byte continues a
// character, so backing off over continuation bytes drops a character that does not fit.
std::size_t utf8_boundary_at_or_before(std::string_view body, std::size_t cut) {
  while (cut > 0 && cut < body.size() && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return cut;
}

// The budget left for a body between `prefix` and `suffix`, or none when they exceed `limit`.
std::optional<std::size_t> body_budget(std::size_t prefix, std::size_t suffix, std::size_t limit) {
  if (prefix > limit || suffix > limit - prefix) return std::nullopt;
  return limit - prefix - suffix;
}

bool is_control(std::int32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::expected<Bytes, Cp932Error> encode_cp932_bytes(std::string_view text) {
  auto bytes = encoding::encode_cp932_text(text);
  if (!bytes) return std::unexpected(bytes.error());
  return Bytes::from_string(std::move(*bytes));
}

std::expected<Bytes, Cp932Error> encode_wire_text(std::string_view text, bool utf8) {
  if (utf8) return Bytes::copy_of(text);
  return encode_cp932_bytes(text);
}

std::expected<void, TextFrameError> append_text_frame(std::string& out, std::uint16_t type,
                                                     std::string_view text, bool utf8,
                                                     std::size_t max_payload) {
  const std::size_t start = out.size();
  // No character is longer in CP932 than in UTF-8, so the text's length bounds the payload.
  out.resize(start + kFrameHeaderSize + text.size());
  char* payload = out.data() + start + kFrameHeaderSize;
  std::size_t length = text.size();
  if (utf8) {
    if (!text.empty()) std::memcpy(payload, text.data(), text.size());
  } else {
    auto written = encoding::encode_cp932_into(text, std::span<char>(payload, text.size()));
    if (!written) {
      out.resize(start);
      return std::unexpected(TextFrameError::Unencodable);
    }
    length = *written;
  }
  if (!write_frame_header(out.data() + start, type, length, max_payload)) {
    out.resize(start);
    return std::unexpected(TextFrameError::TooLarge);
  }
  out.resize(start + kFrameHeaderSize + length);
  return {};
}

std::optional<std::string> encode_client_text_owned(std::string_view text, bool utf8) {
  auto bytes = wire_string(text, utf8);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> decode_wire_text(std::string_view bytes, bool utf8) {
  if (utf8) {
    if (!encoding::is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  auto text = encoding::decode_cp932_text(bytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<Bytes> assemble_truncated_cp932_payload(std::string_view prefix,
                                                      std::string_view suffix,
                                                      std::string_view body, std::size_t limit) {
  const auto budget = body_budget(prefix.size(), suffix.size(), limit);
  if (!budget) return std::nullopt;
  const std::size_t taken = cp932_whole_characters_within(body, *budget);
  return Bytes::joined({prefix, body.substr(0, taken), suffix});
}

std::optional<Bytes> encode_fields_with_truncated_body(std::string_view prefix,
                                                       std::string_view suffix,
                                                       std::string_view body, bool utf8,
                                                       std::size_t limit) {
  const auto wire_prefix = wire_string(prefix, utf8);
  const auto wire_suffix = wire_string(suffix, utf8);
  if (!wire_prefix || !wire_suffix) return std::nullopt;
  const auto budget = body_budget(wire_prefix->size(), wire_suffix->size(), limit);
  if (!budget) return std::nullopt;
  std::size_t cut = std::min(*budget, body.size());
  if (utf8) {
    if (encoding::is_valid_utf8(body)) cut = utf8_boundary_at_or_before(body, cut);
  } else if (encoding::is_valid_cp932(body)) {
    cut = cp932_whole_characters_within(body, cut);
  }
  return Bytes::joined({*wire_prefix, body.substr(0, cut), *wire_suffix});
}

LinkTextClass classify_link_text_argument(std::string_view text) {
  bool has_quote = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::int32_t cp = encoding::next_code_point(text, pos);
    if (cp == encoding::kInvalidUtf8) continue;
    if (is_control(cp)) return LinkTextClass::Control;
    if (cp == '"') has_quote = true;
  }
  if (has_quote) return LinkTextClass::DoubleQuote;
  if (!encoding::encode_cp932_text(text)) return LinkTextClass::NotCp932;
  return LinkTextClass::Usable;
}

}  // namespace korvane::protocol
