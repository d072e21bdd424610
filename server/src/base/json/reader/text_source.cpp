// The text reader's structure: the position of a failure, whitespace, objects and arrays
// opened, walked and closed, a value skipped whole, the end of the text; its scalars are in
// text_source_scalars.cpp.

#include "base/json/reader/text_source.hpp"

#include <algorithm>
#include <vector>

#include "base/json/reader/text_digit.hpp"

namespace korvane::json {

namespace {

using text_detail::is_digit;

}  // namespace

std::optional<Position> TextSource::position(At at) const {
  const std::size_t end = at == At::consumed ? index_ : std::min(text_.size(), index_ + 1);
  Position where;
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++where.line;
      where.column = 0;
    } else {
      ++where.column;
    }
  }
  return where;
}

void TextSource::skip_whitespace() {
  while (!at_end_of_text()) {
    const char c = next_byte();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++index_;
  }
}

bool TextSource::take_colon() {
  if (!colon_owed_) return true;
  colon_owed_ = false;
  skip_whitespace();
  if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_object, At::next);
  if (next_byte() != ':') return fail(SyntaxCode::expected_colon, At::next);
  ++index_;
  return true;
}

bool TextSource::start_value() {
  if (!take_colon()) return false;
  skip_whitespace();
  if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_value, At::next);
  return true;
}

bool TextSource::do_peek(Token& token) {
  if (!start_value()) return false;
  const char c = next_byte();
  switch (c) {
    case '{': token = Token::object; return true;
    case '[': token = Token::array; return true;
    case '"': token = Token::string; return true;
    case 't':
    case 'f': token = Token::boolean; return true;
    case 'n': token = Token::null; return true;
    default:
      if (c == '-' || is_digit(c)) {
        token = Token::number;
        return true;
      }
      return fail(SyntaxCode::expected_value, At::next);
  }
}

bool TextSource::do_open(Token kind) {
  if (!start_value()) return false;
  if (next_byte() != (kind == Token::object ? '{' : '[')) {
    return fail(SyntaxCode::expected_value, At::next);
  }
  ++index_;
  first_.push_back(true);
  return true;
}

bool TextSource::do_next_key(std::string& key, bool& at_end) {
  if (!take_colon()) return false;
  skip_whitespace();
  if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_object, At::next);
  if (next_byte() == '}') {
    ++index_;
    first_.pop_back();
    at_end = true;
    return true;
  }
  if (!first_.back()) {
    if (next_byte() != ',') return fail(SyntaxCode::expected_object_comma_or_end, At::next);
    ++index_;
    skip_whitespace();
  }
  first_.back() = false;
  if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_value, At::next);
  if (next_byte() == '"') {
    key.clear();
    if (!scan_string(&key)) return false;
    colon_owed_ = true;
    at_end = false;
    return true;
  }
  if (next_byte() == '}') return fail(SyntaxCode::trailing_comma, At::next);
  return fail(SyntaxCode::key_must_be_a_string, At::next);
}

bool TextSource::do_next_element(bool& at_end) {
  if (!take_colon()) return false;
  skip_whitespace();
  if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_list, At::next);
  if (next_byte() == ']') {
    ++index_;
    first_.pop_back();
    at_end = true;
    return true;
  }
  if (!first_.back()) {
    if (next_byte() != ',') return fail(SyntaxCode::expected_list_comma_or_end, At::next);
    ++index_;
    skip_whitespace();
    if (!at_end_of_text() && next_byte() == ']') return fail(SyntaxCode::trailing_comma, At::next);
  }
  first_.back() = false;
  at_end = false;
  return true;
}

bool TextSource::do_close_array() {
  if (!take_colon()) return false;
  skip_whitespace();
  if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_list, At::consumed);
  const char c = next_byte();
  if (c == ']') {
    ++index_;
    first_.pop_back();
    return true;
  }
  if (c == ',') {
    ++index_;
    skip_whitespace();
    if (!at_end_of_text() && next_byte() == ']') return fail(SyntaxCode::trailing_comma, At::next);
  }
  return fail(SyntaxCode::trailing_characters, At::next);
}

bool TextSource::do_close_object() {
  if (!take_colon()) return false;
  skip_whitespace();
  if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_object, At::consumed);
  if (next_byte() != '}') return fail(SyntaxCode::expected_value, At::consumed);
  ++index_;
  first_.pop_back();
  return true;
}

bool TextSource::do_skip_value() {
  // One entry per open level (true: object), kept on the heap so that depth costs no stack.
  std::vector<bool> open;
  // Reads a member's key and colon; the position is at its opening quote or where it is owed.
  auto skip_key = [this]() {
    if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_object, At::next);
    if (next_byte() == '}') return fail(SyntaxCode::trailing_comma, At::next);
    if (next_byte() != '"') return fail(SyntaxCode::key_must_be_a_string, At::next);
    if (!scan_string(nullptr)) return false;
    colon_owed_ = true;
    return take_colon();
  };
  for (;;) {
    if (!start_value()) return false;
    const char c = next_byte();
    bool complete = true;
    switch (c) {
      case '{':
        ++index_;
        skip_whitespace();
        if (!at_end_of_text() && next_byte() == '}') {
          ++index_;
          break;
        }
        open.push_back(true);
        if (!skip_key()) return false;
        complete = false;
        break;
      case '[':
        ++index_;
        skip_whitespace();
        if (!at_end_of_text() && next_byte() == ']') {
          ++index_;
          break;
        }
        open.push_back(false);
        complete = false;
        break;
      case '"':
        if (!scan_string(nullptr)) return false;
        break;
      case 't':
      case 'f':
      case 'n':
        ++index_;
        if (!scan_ident(c == 't' ? "rue" : c == 'f' ? "alse" : "ull")) return false;
        break;
      default:
        if (c != '-' && !is_digit(c)) return fail(SyntaxCode::expected_value, At::next);
        if (!scan_number(nullptr)) return false;
    }
    if (!complete) continue;
    // A value is complete: close what ends here, or go on to the next member or element.
    for (;;) {
      if (open.empty()) return true;
      const bool in_object = open.back();
      skip_whitespace();
      if (at_end_of_text()) {
        return fail(in_object ? SyntaxCode::eof_while_parsing_object
                              : SyntaxCode::eof_while_parsing_list,
                    At::next);
      }
      const char next = next_byte();
      if (next == (in_object ? '}' : ']')) {
        ++index_;
        open.pop_back();
        continue;
      }
      if (next != ',') {
        return fail(in_object ? SyntaxCode::expected_object_comma_or_end
                              : SyntaxCode::expected_list_comma_or_end,
                    At::next);
      }
      ++index_;
      skip_whitespace();
      if (in_object) {
        if (!skip_key()) return false;
      } else if (!at_end_of_text() && next_byte() == ']') {
        return fail(SyntaxCode::trailing_comma, At::next);
      }
      break;
    }
  }
}

bool TextSource::do_finish() {
  skip_whitespace();
  if (!at_end_of_text()) return fail(SyntaxCode::trailing_characters, At::next);
  return true;
}

}  // namespace korvane::json
