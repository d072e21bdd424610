#pragma once
// The query of a request target read as form-urlencoded pairs ("+" is a space, %XX a byte), the
// escapes of a path segment, and the plain-text 400 of a query that does not fit its route. Pure.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/listener/http/admin_exchange.hpp"

namespace korvane::admin_http {

inline constexpr std::string_view kQueryRefusalPrefix = "Failed to deserialize query string: ";

// The text with each %XX escape read as its byte, and "+" as a space when `plus_is_space` (a
// query's form encoding; a path segment keeps its "+"). None for a malformed escape.
[[nodiscard]] std::optional<std::string> decode_percent_escapes(std::string_view text, bool plus_is_space);

// The decoded pairs in order; a key without "=" has an empty value. Refused (with the cause's
// text): a malformed %-escape, or a key given twice.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, std::string> decode_query_pairs(
    std::string_view query);

// The part of the target after the first "?"; empty without one.
std::string_view query_of(std::string_view target);

// An unsigned number of at most `max` from a decoded value: decimal digits with at most one
// leading "+"; the refusal's cause otherwise.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_query_unsigned(std::string_view value, std::uint64_t max);

// 400, text/plain, the prefix and the cause.
AdminResponse query_refusal_response(std::string_view cause);

}  // namespace korvane::admin_http
