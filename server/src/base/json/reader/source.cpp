#include "base/json/reader/source.hpp"

#include <fmt/core.h>

namespace korvane::json {

bool Source::peek(Token& token) { return !failed() && do_peek(token); }

bool Source::open(Token kind) {
  Token next{};
  if (!peek(next)) return false;  // places a depth refusal at the bracket itself
  if (depth_ >= kMaxDepth) return fail_syntax(SyntaxCode::recursion_limit_exceeded);
  if (!do_open(kind)) return false;
  ++depth_;
  return true;
}

bool Source::open_object() { return open(Token::object); }
bool Source::open_array() { return open(Token::array); }

bool Source::next_key(std::string& key, bool& at_end) {
  if (failed() || !do_next_key(key, at_end)) return false;
  if (at_end) --depth_;
  return true;
}

bool Source::next_element(bool& at_end) {
  if (failed() || !do_next_element(at_end)) return false;
  if (at_end) --depth_;
  return true;
}

bool Source::close_array() {
  if (failed() || !do_close_array()) return false;
  --depth_;
  return true;
}

bool Source::close_object() {
  if (failed() || !do_close_object()) return false;
  --depth_;
  return true;
}

bool Source::read_string(std::string& out) { return !failed() && do_read_string(out); }
bool Source::read_number(Number& out) { return !failed() && do_read_number(out); }
bool Source::read_boolean(bool& out) { return !failed() && do_read_boolean(out); }
bool Source::read_null() { return !failed() && do_read_null(); }
bool Source::skip_value() { return !failed() && do_skip_value(); }
bool Source::finish() { return !failed() && do_finish(); }

bool Source::fail_data(std::string message) {
  return record(ErrorClass::data, std::move(message), position(At::consumed));
}

bool Source::fail_syntax(SyntaxCode code, At at) {
  return record(ErrorClass::syntax, std::string(message(code)), position(at));
}

bool Source::fail_invalid_type(std::string_view expected) {
  Token token{};
  if (!peek(token)) return false;
  std::string found;
  switch (token) {
    case Token::object:
      found = kFoundMap;
      break;
    case Token::array:
      found = kFoundSequence;
      break;
    case Token::string: {
      std::string text;
      if (!read_string(text)) return false;
      found = found_string(text);
      break;
    }
    case Token::number: {
      Number number;
      if (!read_number(number)) return false;
      switch (number.kind) {
        case Number::Kind::unsigned_int: found = found_unsigned(number.unsigned_value); break;
        case Number::Kind::signed_int: found = found_signed(number.signed_value); break;
        case Number::Kind::floating: found = found_floating(number.floating_value); break;
      }
      break;
    }
    case Token::boolean: {
      bool value = false;
      if (!read_boolean(value)) return false;
      found = found_boolean(value);
      break;
    }
    case Token::null:
      if (!read_null()) return false;
      found = kFoundNull;
      break;
  }
  return fail_data(invalid_type(found, expected));
}

bool Source::adopt_failure(const ReadError& inner) {
  std::string path = path_text();
  if (!inner.path.empty()) {
    if (!path.empty() && inner.path.front() != '[') path += '.';
    path += inner.path;
  }
  if (!error_) error_ = ReadError{inner.kind, std::move(path), inner.message, position(At::consumed)};
  return false;
}

void Source::push_key(std::string_view key) { path_.push_back({std::string(key), 0, false}); }

void Source::push_index(std::size_t index) { path_.push_back({{}, index, true}); }

void Source::pop_segment() {
  if (!path_.empty()) path_.pop_back();
}

std::string Source::path_text() const {
  std::string out;
  for (const Segment& segment : path_) {
    if (segment.is_index) {
      out += fmt::format("[{}]", segment.index);
    } else {
      if (!out.empty()) out += '.';
      out += segment.key;
    }
  }
  return out;
}

bool Source::record(ErrorClass kind, std::string message, std::optional<Position> where) {
  if (!error_) error_ = ReadError{kind, path_text(), std::move(message), where};
  return false;
}

}  // namespace korvane::json
