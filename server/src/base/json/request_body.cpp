#include "base/json/request_body.hpp"

#include <algorithm>

#include "ascii_case.hpp"
#include "base/json/record_reader.hpp"

namespace korvane::json {

namespace {

// A token of the media-type grammar: visible ASCII except the separators.
bool is_token(std::string_view text) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && kSeparators.find(c) == std::string_view::npos;
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_json_content_type(std::string_view content_type) {
  const std::string_view media_type = trim(content_type.substr(0, content_type.find(';')));
  const std::size_t slash = media_type.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = media_type.substr(0, slash);
  const std::string_view subtype = media_type.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype) || !encoding::equal_ignoring_ascii_case(type, "application")) {
    return false;
  }
  constexpr std::string_view kSuffix = "+json";
  return encoding::equal_ignoring_ascii_case(subtype, "json") ||
         (subtype.size() > kSuffix.size() &&
          encoding::equal_ignoring_ascii_case(subtype.substr(subtype.size() - kSuffix.size()), kSuffix));
}

BodyRefusal refusal_for(const ReadError& error) {
  if (error.kind == ErrorClass::syntax) {
    return {400, std::string(kSyntaxRefusalPrefix) + error.text_with_path()};
  }
  return {422, std::string(kDataRefusalPrefix) + error.text_with_path()};
}

std::expected<void, BodyRefusal> read_request_body(std::string_view content_type,
                                                                 std::string_view body,
                                                                 const RecordSpec& declaration,
                                                                 void* record) {
  if (!is_json_content_type(content_type)) {
    return std::unexpected(BodyRefusal{415, std::string(kNotJsonText)});
  }
  auto done = read_text(body, declaration, record);
  if (!done) return std::unexpected(refusal_for(done.error()));
  return {};
}

}  // namespace korvane::json
