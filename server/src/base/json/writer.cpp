#include "base/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "base/json/reader/utf8.hpp"

namespace korvane::json {

std::string_view message(WriteError error) {
  switch (error) {
    case WriteError::invalid_utf8: return "string is not valid UTF-8";
  }
  return "";
}

bool append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of printable ASCII other than the two escaped characters goes out in one append.
    std::size_t plain = i;
    while (plain < text.size()) {
      const auto c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++plain;
    }
    if (plain != i) {
      out.append(text.substr(i, plain - i));
      i = plain;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const Utf8Sequence sequence = check_utf8_sequence(text, i);
      if (sequence.status != Utf8Sequence::Status::valid) return false;
      out.append(text.substr(i, sequence.length));
      i += sequence.length;
      continue;
    }
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
  out += '"';
  return true;
}

void append_unsigned(std::string& out, std::uint64_t value) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

void Writer::newline_and_indent() {
  out_ += '\n';
  out_.append(2 * empty_.size(), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  if (style_ == Style::pretty) newline_and_indent();
}

void Writer::open(char bracket) {
  before_value();
  out_ += bracket;
  empty_.push_back(true);
}

void Writer::close(char bracket) {
  const bool was_empty = empty_.back();
  empty_.pop_back();
  if (style_ == Style::pretty && !was_empty) newline_and_indent();
  out_ += bracket;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  before_value();
  if (!append_string(out_, name)) invalid_utf8_ = true;
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  if (!append_string(out_, text)) invalid_utf8_ = true;
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::unsigned_int(std::uint64_t value) {
  before_value();
  append_unsigned(out_, value);
}

void Writer::signed_int(std::int64_t value) {
  before_value();
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out_.append(buffer.data(), result.ptr);
}

void Writer::floating(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  // The shortest text that reads back as the same double; always valid JSON ("1e+21", "-0").
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out_.append(buffer.data(), result.ptr);
}

void Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

std::expected<std::string, WriteError> Writer::finish() {
  if (invalid_utf8_) return std::unexpected(WriteError::invalid_utf8);
  return std::move(out_);
}

void write_text(Writer& writer, std::string_view key, std::string_view value) {
  writer.key(key);
  writer.string(value);
}

void write_bool(Writer& writer, std::string_view key, bool value) {
  writer.key(key);
  writer.boolean(value);
}

void write_number(Writer& writer, std::string_view key, std::uint64_t value) {
  writer.key(key);
  writer.unsigned_int(value);
}

void write_texts(Writer& writer, std::string_view key, const std::vector<std::string>& values) {
  writer.key(key);
  writer.begin_array();
  for (const auto& value : values) writer.string(value);
  writer.end_array();
}

void write_optional_text(Writer& writer, std::string_view key, const std::optional<std::string>& value) {
  writer.key(key);
  if (value) {
    writer.string(*value);
  } else {
    writer.null();
  }
}

void write_optional_number(Writer& writer, std::string_view key, const std::optional<std::uint64_t>& value) {
  writer.key(key);
  if (value) {
    writer.unsigned_int(*value);
  } else {
    writer.null();
  }
}

}  // namespace korvane::json
