#include "state/observability/operation_log/redaction.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "ascii_case.hpp"

namespace korvane::operation_log {
namespace {

constexpr std::array<std::string_view, 9> kSecretKeyWords{"password", "token", "authorization", "cookie", "apikey",
                                                          "linksecret", "secret", "path", "search"};

// Scrubbed in this order; each pass reads the output of the one before.
constexpr std::array<std::string_view, 13> kInlineSecretNames{
    "password", "token", "authorization", "cookie", "api_key", "api-key", "apikey",
    "link_secret", "link-secret", "linksecret", "secret", "path", "search"};

bool is_inline_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool ends_value(char c) { return c == ' ' || c == '\n' || c == '\r' || c == ',' || c == ';'; }

// Where `name` (lower-case ASCII) next occurs in `text` from `from`, letters compared without case.
std::size_t find_name(std::string_view text, std::size_t from, std::string_view name) {
  if (name.size() > text.size()) return std::string_view::npos;
  for (std::size_t at = from; at + name.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = encoding::ascii_lower(text[at + i]) == name[i];
    if (same) return at;
  }
  return std::string_view::npos;
}

// The text with every `name` followed by ':' or '=' scrubbed; none when the name never occurs,
// so that a pass over a text without it copies nothing.
std::optional<std::string> scrub_pass(std::string_view text, std::string_view name) {
  const bool to_end = name == "cookie" || name == "authorization";
  std::size_t cursor = 0;
  std::size_t found = find_name(text, cursor, name);
  if (found == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (;; found = find_name(text, cursor, name)) {
    if (found == std::string_view::npos) break;
    std::size_t at = found + name.size();
    while (at < text.size() && is_inline_space(text[at])) ++at;
    if (at >= text.size() || (text[at] != ':' && text[at] != '=')) {
      out.append(text.substr(cursor, at - cursor));
      cursor = at;
      continue;
    }
    ++at;
    while (at < text.size() && is_inline_space(text[at])) ++at;
    std::size_t end = text.size();
    if (!to_end) {
      end = at;
      while (end < text.size() && !ends_value(text[end])) ++end;
    }
    out.append(text.substr(cursor, at - cursor));
    out.append(kRedactedText);
    cursor = end;
  }
  out.append(text.substr(cursor));
  return out;
}

}  // namespace

bool may_hold_inline_secret(std::string_view text) { return text.find_first_of(":=") != std::string_view::npos; }

std::string normalize_secret_key(std::string_view key) {
  std::string out;
  for (char c : key) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) out.push_back(c);
    if (c >= 'A' && c <= 'Z') out.push_back(encoding::ascii_lower(c));
  }
  return out;
}

bool is_secret_key(std::string_view key) {
  const std::string normalized = normalize_secret_key(key);
  return std::find(kSecretKeyWords.begin(), kSecretKeyWords.end(), normalized) != kSecretKeyWords.end();
}

std::string scrub_secret_text(std::string_view text) {
  std::string current(text);
  if (!may_hold_inline_secret(text)) return current;
  for (std::string_view name : kInlineSecretNames) {
    if (auto scrubbed = scrub_pass(current, name)) current = std::move(*scrubbed);
  }
  return current;
}

boost::json::value redact_json_value(boost::json::value value, bool under_secret_key) {
  if (under_secret_key) return boost::json::value(boost::json::string(kRedactedText));
  if (auto* array = value.if_array()) {
    for (auto& element : *array) element = redact_json_value(std::move(element), false);
    return value;
  }
  if (auto* object = value.if_object()) {
    for (auto& entry : *object) {
      entry.value() = redact_json_value(std::move(entry.value()), is_secret_key(entry.key()));
    }
    return value;
  }
  if (auto* text = value.if_string()) {
    if (!may_hold_inline_secret(std::string_view(*text))) return value;
    return boost::json::value(boost::json::string(scrub_secret_text(std::string_view(*text))));
  }
  return value;
}

std::optional<PendingOperationEvent> redact_operation_record(PendingOperationEvent record) {
  boost::json::value fields = redact_json_value(boost::json::value(std::move(record.fields)), false);
  record.fields = std::move(fields.as_object());
  return record;
}

}  // namespace korvane::operation_log
