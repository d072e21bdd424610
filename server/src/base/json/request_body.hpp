#pragma once
// Reading an admin request body into its record: the answer to a refused body (415, 400 or 422
// with a plain-text text) as a pure function of the Content-Type text and the body bytes.
// Called by the admin routes before their handlers run. A refusal text can echo the refused
// value (a mistyped password): it goes back to the requester only and is never logged.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"

namespace korvane::json {

// The content type of every refusal answer.
inline constexpr std::string_view kRefusalContentType = "text/plain; charset=utf-8";

inline constexpr std::string_view kNotJsonText =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kSyntaxRefusalPrefix =
    "Failed to parse the request body as JSON: ";
inline constexpr std::string_view kDataRefusalPrefix =
    "Failed to deserialize the JSON body into the target type: ";

struct BodyRefusal {
  int status = 0;
  std::string text;
  friend bool operator==(const BodyRefusal&, const BodyRefusal&) = default;
};

// Type `application` with subtype `json` or a `+json` suffix, either case, parameters allowed.
// `content_type` is the header's text, empty when the request has none.
bool is_json_content_type(std::string_view content_type);

// The answer to a body that the reader refused: 400 for syntax, 422 for data.
BodyRefusal refusal_for(const ReadError& error);

// Checks the content type (the body is not looked at when it is not JSON), then reads the body.
[[nodiscard]] std::expected<void, BodyRefusal> read_request_body(std::string_view content_type,
                                                                 std::string_view body,
                                                                 const RecordSpec& declaration,
                                                                 void* record);

template <DeclaredRecord T>
[[nodiscard]] std::expected<T, BodyRefusal> read_request_body(std::string_view content_type,
                                                              std::string_view body) {
  T record{};
  auto done = read_request_body(content_type, body, record_spec(&record), &record);
  if (!done) return std::unexpected(std::move(done.error()));
  return record;
}

}  // namespace korvane::json
