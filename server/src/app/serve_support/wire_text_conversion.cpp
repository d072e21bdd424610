#include "app/serve_support/wire_text_conversion.hpp"

#include "cp932.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::serve_support {

std::optional<std::string> transcode_wire_text(std::string_view bytes, bool from_utf8, bool to_utf8) {
  if (from_utf8 == to_utf8) return std::string(bytes);
  const auto text = decode_wire_text(bytes, from_utf8);
  if (!text) return std::nullopt;
  return protocol::encode_client_text_owned(*text, to_utf8);
}

}  // namespace korvane::serve_support
