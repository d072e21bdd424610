#pragma once
// Record codecs for secrets in request documents (passwords, keys): read as JSON strings of
// any length and content straight into SecretBytes; were one ever written, only its redacted
// form would come out.

#include <optional>
#include <string>

#include "base/json/record.hpp"
#include "secret.hpp"

namespace korvane::admin {

// A string; null is refused like for any string.
struct SecretCodec {
  static bool read(json::Source& source, protocol::SecretBytes& out) {
    std::string text;
    if (!json::read_string_value(source, text)) return false;
    out = protocol::SecretBytes::take_from(text);
    return true;
  }
  static void write(json::Writer& writer, const protocol::SecretBytes&) { writer.string(protocol::kRedacted); }
};

// A string, or null for none.
struct OptionalSecretCodec {
  static bool read(json::Source& source, std::optional<protocol::SecretBytes>& out) {
    json::Token token{};
    if (!source.peek(token)) return false;
    if (token == json::Token::null) {
      out.reset();
      return source.read_null();
    }
    protocol::SecretBytes value;
    if (!SecretCodec::read(source, value)) return false;
    out = std::move(value);
    return true;
  }
  static void write(json::Writer& writer, const std::optional<protocol::SecretBytes>& value) {
    if (value) {
      writer.string(protocol::kRedacted);
    } else {
      writer.null();
    }
  }
};

}  // namespace korvane::admin
