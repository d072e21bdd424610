#include "admin/listener/http/query_string.hpp"

#include <cstdint>

#include "admin/listener/http/request_body.hpp"
#include "hex_digits.hpp"

namespace korvane::admin_http {
std::optional<std::string> decode_percent_escapes(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = encoding::hex_digit_value(text[i + 1]);
      const int low = encoding::hex_digit_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view query_of(std::string_view target) {
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> decode_query_pairs(
    std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    auto key = decode_percent_escapes(piece.substr(0, equals), true);
    const std::string_view raw_value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    auto value = decode_percent_escapes(raw_value, true);
    if (!key || !value) return std::unexpected(std::string("invalid percent-encoding"));
    for (const auto& [seen, ignored] : pairs) {
      if (seen == *key) return std::unexpected("duplicate field `" + *key + "`");
    }
    pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

std::expected<std::uint64_t, std::string> read_query_unsigned(std::string_view value, std::uint64_t max) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::uint64_t number = 0;
  bool too_large = false;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (digit > max || number > (max - digit) / 10) too_large = true;
    if (!too_large) number = number * 10 + digit;
  }
  if (too_large) return std::unexpected(std::string("number too large to fit in target type"));
  return number;
}

AdminResponse query_refusal_response(std::string_view cause) {
  return plain_text_response(400, std::string(kQueryRefusalPrefix) + std::string(cause));
}

}  // namespace korvane::admin_http
