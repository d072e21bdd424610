// Targets for the text readers every decoder builds on: the argument splitter and the integer
// readers, the strict CP932 codec and the wire-text helpers. Each checks the promises of its
// header against any input.

#include <algorithm>
#include <string>

#include "arguments.hpp"
#include "cp932.hpp"
#include "message_input.hpp"
#include "messages/links/link_envelope.hpp"
#include "messages/ncp/ncp_hash_lines.hpp"
#include "messages/shares/share_tokens.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::fuzz {

// Spans lie inside the payload, in order; the rest from argument n starts at or before it.
KORVANE_FUZZ_TARGET(split_arguments) {
  const auto payload = protocol::Bytes::copy_of(as_text(data, size));
  const auto spans = protocol::split_arguments(payload.view());
  std::size_t previous_end = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto& span = spans[i];
    require(span.start <= span.end && span.end <= payload.size());
    require(i == 0 || span.start >= previous_end);
    previous_end = span.end;
    if (const auto rest = protocol::find_argument_span(payload.view(), i)) {
      require(rest->start <= span.start + 1 && rest->end <= payload.size());
    }
  }
  require(!protocol::find_argument_span(payload.view(), spans.size() + 1));
  require(protocol::split_argument_bytes(payload).size() == spans.size());
  for (const auto& word : protocol::split_ascii_words(payload)) {
    require(!word.empty());
    require(std::none_of(word.view().begin(), word.view().end(), [](char c) {
      return protocol::is_ascii_whitespace(static_cast<unsigned char>(c));
    }));
  }
  return 0;
}

KORVANE_FUZZ_TARGET(parse_integers) {
  const auto text = as_text(data, size);
  if (const auto value = protocol::parse_decimal_integer(text)) {
    require(*value >= 1 && *value <= 0x7FFFFFFFu && std::to_string(*value) == text);
  }
  (void)protocol::parse_integer_literal(text);
  (void)protocol::parse_share_number(text);
  if (const auto value = protocol::parse_decimal_u16(text))
    require(std::to_string(*value).size() <= text.size());
  (void)protocol::parse_decimal_u64(text);
  if (const auto digest = protocol::parse_hex_digest(text)) {
    require(protocol::hex_digest(*digest) == text);
  }
  return 0;
}

// The codec's checks agree with what it does: valid means decodable, canonical means the
// encoder writes the bytes back, and the canonical decoder gives the same text.
KORVANE_FUZZ_TARGET(cp932) {
  const auto bytes = as_text(data, size);
  const auto text = encoding::decode_cp932_text(bytes);
  require(encoding::is_valid_cp932(bytes) == text.has_value());
  bool round_trips = false;
  if (text) {
    require(encoding::is_valid_utf8(*text));
    const auto again = encoding::encode_cp932_text(*text);
    round_trips = again && *again == bytes;
  }
  require(encoding::is_canonical_cp932(bytes) == round_trips);
  const auto canonical = encoding::decode_canonical_cp932(bytes);
  require(canonical.has_value() == round_trips);
  if (canonical) require(*canonical == *text);
  // The same bytes read as UTF-8 text to encode.
  if (const auto encoded = encoding::encode_cp932_text(bytes)) {
    require(encoded->size() <= bytes.size() && encoding::is_valid_cp932(*encoded));
  }
  return 0;
}

// The wire-text helpers keep their limits and never cut a character of a valid body.
KORVANE_FUZZ_TARGET(wire_text) {
  const std::size_t limit = take_byte(data, size);
  const bool utf8 = (take_byte(data, size) & 1) != 0;
  const std::size_t prefix_size = std::min<std::size_t>(take_byte(data, size) % 8, size);
  const auto prefix = as_text(data, prefix_size);
  const auto body = as_text(data + prefix_size, size - prefix_size);
  if (const auto payload = protocol::assemble_truncated_cp932_payload(prefix, "!", body, limit)) {
    require(payload->size() <= limit && payload->view().starts_with(prefix));
  }
  if (const auto payload =
          protocol::encode_fields_with_truncated_body(prefix, "!", body, utf8, limit)) {
    require(payload->size() <= limit);
    if (!utf8 && encoding::is_valid_cp932(body) && encoding::is_valid_utf8(prefix)) {
      const auto wire_prefix = encoding::encode_cp932_text(prefix);
      if (wire_prefix) {
        const auto cut =
            payload->view().substr(wire_prefix->size(), payload->size() - wire_prefix->size() - 1);
        require(encoding::is_valid_cp932(cut));
      }
    }
  }
  (void)protocol::encode_wire_text(body, utf8);
  const auto kind = protocol::classify_link_text_argument(body);
  if (kind == protocol::LinkTextClass::Usable) {
    require(body.find('"') == std::string_view::npos && encoding::encode_cp932_text(body));
  }
  return 0;
}

}  // namespace korvane::fuzz
