#include "protocol/text/encoded_text.hpp"

#include "cp932.hpp"
#include "wire_text.hpp"

namespace korvane::protocol_text::detail {

std::optional<std::string> client_encoded(std::string_view text, bool utf8) {
  return protocol::encode_client_text_owned(text, utf8);
}

std::optional<std::string> wire_encoded(std::string_view text, bool utf8) {
  auto bytes = protocol::encode_wire_text(text, utf8);
  if (!bytes) return std::nullopt;
  return bytes->to_string();
}

std::optional<std::string> cp932_encoded(std::string_view text) {
  auto bytes = encoding::encode_cp932_text(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace korvane::protocol_text::detail
