#pragma once
// The three ways renderers encode a text for its recipient, and the look-up-and-encode steps
// most renderers share. Internal to protocol_text.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/text/catalog.hpp"

namespace korvane::protocol_text::detail {

// UTF-8 for a UTF-8 session, strict CP932 otherwise; none when CP932 cannot hold the text.
std::optional<std::string> client_encoded(std::string_view text, bool utf8);

// The same encoding taken through the shared wire buffer, copied out.
std::optional<std::string> wire_encoded(std::string_view text, bool utf8);

// Strict CP932 whatever the session speaks.
std::optional<std::string> cp932_encoded(std::string_view text);

inline std::optional<std::string> client_lookup(Key key, ProtocolLocale locale, bool utf8) {
  return client_encoded(lookup_protocol_text(key, locale), utf8);
}

inline std::optional<std::string> client_render(Key key, ProtocolLocale locale, bool utf8,
                                                std::initializer_list<NamedArgument> arguments) {
  return client_encoded(render_protocol_text(key, locale, arguments), utf8);
}

inline std::optional<std::string> wire_lookup(Key key, ProtocolLocale locale, bool utf8) {
  return wire_encoded(lookup_protocol_text(key, locale), utf8);
}

inline std::optional<std::string> wire_render(Key key, ProtocolLocale locale, bool utf8,
                                              std::initializer_list<NamedArgument> arguments) {
  return wire_encoded(render_protocol_text(key, locale, arguments), utf8);
}

inline std::string decimal(std::uint64_t value) { return std::to_string(value); }

// Byte counts are shown in whole megabytes, rounded down.
inline std::uint64_t megabytes(std::uint64_t bytes) { return bytes >> 20; }

}  // namespace korvane::protocol_text::detail
