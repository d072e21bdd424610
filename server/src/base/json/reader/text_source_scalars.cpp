// The text reader's scalars: strings with their escapes and UTF-8 checks, numbers, booleans and
// null.

#include "base/json/reader/text_source.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "base/json/reader/text_digit.hpp"
#include "base/json/reader/utf8.hpp"
#include "hex_digits.hpp"

namespace korvane::json {

namespace {

using text_detail::is_digit;

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a well-formed JSON number whose value is out of double range lies below one in
// magnitude (so it rounds to zero) rather than above the largest double.
bool magnitude_below_one(std::string_view number) {
  std::size_t i = 0;
  if (i < number.size() && number[i] == '-') ++i;
  std::int64_t lead = 0;  // decimal exponent of the first non-zero digit
  bool found = false;
  std::int64_t int_digits = 0;
  std::size_t int_start = i;
  while (i < number.size() && is_digit(number[i])) ++i;
  int_digits = static_cast<std::int64_t>(i - int_start);
  for (std::size_t k = int_start; k < i; ++k) {
    if (number[k] != '0') {
      lead = int_digits - static_cast<std::int64_t>(k - int_start) - 1;
      found = true;
      break;
    }
  }
  if (i < number.size() && number[i] == '.') {
    ++i;
    std::size_t frac_start = i;
    while (i < number.size() && is_digit(number[i])) {
      if (!found && number[i] != '0') {
        lead = -static_cast<std::int64_t>(i - frac_start) - 1;
        found = true;
      }
      ++i;
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    while (i < number.size() && is_digit(number[i])) {
      if (exponent < kCap) exponent = exponent * 10 + (number[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  return !found || lead + exponent < 0;
}

}  // namespace

bool TextSource::do_read_string(std::string& out) {
  if (!start_value()) return false;
  if (next_byte() != '"') return fail(SyntaxCode::expected_double_quote, At::next);
  out.clear();
  return scan_string(&out);
}

bool TextSource::scan_hex4(unsigned& value) {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail(SyntaxCode::eof_while_parsing_string, At::consumed);
  }
  value = 0;
  for (int k = 0; k < 4; ++k) {
    const int digit = encoding::hex_digit_value(text_[index_++]);
    if (digit < 0) return fail(SyntaxCode::invalid_escape, At::consumed);
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

bool TextSource::scan_utf8_sequence(std::string* out) {
  const Utf8Sequence sequence = check_utf8_sequence(text_, index_);
  index_ += sequence.length;
  switch (sequence.status) {
    case Utf8Sequence::Status::valid: break;
    case Utf8Sequence::Status::invalid:
      return fail(SyntaxCode::invalid_unicode_code_point, At::consumed);
    case Utf8Sequence::Status::truncated:
      return fail(SyntaxCode::eof_while_parsing_string, At::consumed);
  }
  if (out) out->append(text_.substr(index_ - sequence.length, sequence.length));
  return true;
}

bool TextSource::scan_string(std::string* out) {
  ++index_;  // the opening quote
  for (;;) {
    // Copy a run of plain ASCII at once.
    std::size_t run = index_;
    while (run < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[run]);
      if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
      ++run;
    }
    if (out) out->append(text_.substr(index_, run - index_));
    index_ = run;
    if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_string, At::consumed);
    const auto byte = static_cast<unsigned char>(next_byte());
    if (byte == '"') {
      ++index_;
      return true;
    }
    if (byte < 0x20) {
      ++index_;
      return fail(SyntaxCode::control_character_in_string, At::consumed);
    }
    if (byte >= 0x80) {
      if (!scan_utf8_sequence(out)) return false;
      continue;
    }
    // An escape.
    ++index_;
    if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_string, At::consumed);
    const char escape = text_[index_++];
    char plain = 0;
    switch (escape) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return fail(SyntaxCode::invalid_escape, At::consumed);
    }
    if (escape != 'u') {
      if (out) *out += plain;
      continue;
    }
    unsigned cp = 0;
    if (!scan_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail(SyntaxCode::lone_leading_surrogate, At::consumed);
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_string, At::consumed);
        if (text_[index_++] != expected) {
          return fail(SyntaxCode::unexpected_end_of_hex_escape, At::consumed);
        }
      }
      unsigned low = 0;
      if (!scan_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(SyntaxCode::lone_leading_surrogate, At::consumed);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, cp);
  }
}

bool TextSource::scan_number(Number* out) {
  const std::size_t start = index_;
  const bool negative = next_byte() == '-';
  if (negative) ++index_;
  auto need_digit = [this]() {
    if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_value, At::consumed);
    if (!is_digit(next_byte())) return fail(SyntaxCode::invalid_number, At::next);
    return true;
  };
  if (!need_digit()) return false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (next_byte() == '0') {
    ++index_;
    if (!at_end_of_text() && is_digit(next_byte())) return fail(SyntaxCode::invalid_number, At::next);
  } else {
    while (!at_end_of_text() && is_digit(next_byte())) {
      const auto digit = static_cast<std::uint64_t>(next_byte() - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
      } else {
        magnitude = magnitude * 10 + digit;
      }
      ++index_;
    }
  }
  bool integral = true;
  if (!at_end_of_text() && next_byte() == '.') {
    integral = false;
    ++index_;
    if (!need_digit()) return false;
    while (!at_end_of_text() && is_digit(next_byte())) ++index_;
  }
  if (!at_end_of_text() && (next_byte() == 'e' || next_byte() == 'E')) {
    integral = false;
    ++index_;
    if (!at_end_of_text() && (next_byte() == '+' || next_byte() == '-')) ++index_;
    if (!need_digit()) return false;
    while (!at_end_of_text() && is_digit(next_byte())) ++index_;
  }
  if (!out) return true;

  constexpr std::uint64_t kMinSignedMagnitude = std::uint64_t{1} << 63;
  if (integral && !overflow && !negative) {
    *out = Number{Number::Kind::unsigned_int, magnitude, 0, 0};
    return true;
  }
  if (integral && !overflow && magnitude != 0 && magnitude <= kMinSignedMagnitude) {
    // -(2^63) does not fit as a positive int64: negate in unsigned arithmetic.
    const auto value = static_cast<std::int64_t>(~magnitude + 1);
    *out = Number{Number::Kind::signed_int, 0, value, 0};
    return true;
  }
  const std::string_view text = text_.substr(start, index_ - start);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (!magnitude_below_one(text)) return fail(SyntaxCode::number_out_of_range, At::consumed);
    value = negative ? -0.0 : 0.0;
  }
  *out = Number{Number::Kind::floating, 0, 0, value};
  return true;
}

bool TextSource::do_read_number(Number& out) {
  if (!start_value()) return false;
  if (next_byte() != '-' && !is_digit(next_byte())) return fail(SyntaxCode::expected_value, At::next);
  return scan_number(&out);
}

bool TextSource::scan_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end_of_text()) return fail(SyntaxCode::eof_while_parsing_value, At::consumed);
    if (text_[index_++] != expected) return fail(SyntaxCode::expected_ident, At::consumed);
  }
  return true;
}

bool TextSource::do_read_boolean(bool& out) {
  if (!start_value()) return false;
  const char c = next_byte();
  if (c != 't' && c != 'f') return fail(SyntaxCode::expected_value, At::next);
  ++index_;
  out = c == 't';
  return scan_ident(out ? "rue" : "alse");
}

bool TextSource::do_read_null() {
  if (!start_value()) return false;
  if (next_byte() != 'n') return fail(SyntaxCode::expected_value, At::next);
  ++index_;
  return scan_ident("ull");
}

}  // namespace korvane::json
