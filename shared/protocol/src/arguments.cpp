#include "arguments.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "ascii_case.hpp"
#include "hex_digits.hpp"

namespace korvane::protocol {
namespace {

enum class Closing {
  Unquoted,      // a plain argument
  BeforeSpace,   // quoted, the closing quote followed by a space
  AtEnd,         // quoted, the closing quote is the payload's last byte
  Unterminated,  // quoted, no closing quote before the end of the payload
};

struct ScannedArgument {
  ArgumentSpan span;            // the argument's content
  std::size_t opening_quote;    // offset of the opening quote when quoted
  Closing closing;
  bool trailing_empty = false;  // the empty argument made by a lone opening quote at the end
};

// The one tokenizer behind split_arguments and find_argument_span. Calls emit for each
// argument in order; emit returns false to stop early.
template <class Emit>
void scan_arguments(std::string_view p, Emit&& emit) {
  const std::size_t n = p.size();
  if (n == 0) return;
  std::size_t start = 0;
  bool at_start = true;
  bool in_quote = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '"') {
      if (in_quote) {
        if (i + 1 == n || p[i + 1] == ' ') {
          const Closing closing = i + 1 == n ? Closing::AtEnd : Closing::BeforeSpace;
          if (!emit(ScannedArgument{{start, i}, start - 1, closing})) return;
          start = i + 2;
          at_start = true;
          in_quote = false;
          ++i;  // the space after the closing quote is the separator
          continue;
        }
        at_start = false;
      } else if (at_start) {
        start = i + 1;
        in_quote = true;
      } else {
        at_start = false;
      }
    } else if (c == ' ' && !at_start && !in_quote) {
      if (!emit(ScannedArgument{{start, i}, 0, Closing::Unquoted})) return;
      start = i + 1;
      at_start = true;
    } else {
      at_start = false;
    }
  }
  if (at_start && !in_quote) return;
  if (at_start) {
    emit(ScannedArgument{{n, n}, start - 1, Closing::Unterminated, true});
    return;
  }
  if (in_quote) {
    emit(ScannedArgument{{start, std::max(start, n - 1)}, start - 1, Closing::Unterminated});
  } else {
    emit(ScannedArgument{{start, n}, 0, Closing::Unquoted});
  }
}

}  // namespace

ArgumentSpans split_first_arguments(std::string_view payload, std::size_t count) {
  ArgumentSpans spans;
  if (count == 0) return spans;
  scan_arguments(payload, [&](const ScannedArgument& a) {
    spans.push_back(a.span);
    return spans.size() < count;
  });
  return spans;
}

ArgumentSpans split_arguments(std::string_view payload) {
  return split_first_arguments(payload, std::numeric_limits<std::size_t>::max());
}

std::optional<ArgumentSpan> find_argument_span(std::string_view payload, std::size_t n) {
  std::optional<ArgumentSpan> found;
  std::size_t index = 0;
  const std::size_t end = payload.size();
  scan_arguments(payload, [&](const ScannedArgument& a) {
    if (index++ != n) return true;
    if (a.trailing_empty) return false;
    switch (a.closing) {
      case Closing::Unquoted:
        found = ArgumentSpan{a.span.start, end};
        break;
      case Closing::BeforeSpace:
        found = ArgumentSpan{a.opening_quote, end};
        break;
      case Closing::AtEnd:
      case Closing::Unterminated:
        found = a.span;
        break;
    }
    return false;
  });
  return found;
}

std::vector<Bytes> split_argument_bytes(const Bytes& payload) {
  std::vector<Bytes> arguments;
  scan_arguments(payload.view(), [&](const ScannedArgument& a) {
    arguments.push_back(payload.slice(a.span.start, a.span.size()));
    return true;
  });
  return arguments;
}

std::optional<Bytes> argument_rest(const Bytes& payload, std::size_t n) {
  const auto span = find_argument_span(payload.view(), n);
  if (!span) return std::nullopt;
  return payload.slice(span->start, span->size());
}

bool is_ascii_whitespace(unsigned char byte) {
  return byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x20;
}

WordList split_ascii_words(const Bytes& payload, std::size_t max_words) {
  WordList words;
  const std::size_t n = payload.size();
  std::size_t i = 0;
  while (i < n && words.size() < max_words) {
    while (i < n && is_ascii_whitespace(payload[i])) ++i;
    const std::size_t start = i;
    while (i < n && !is_ascii_whitespace(payload[i])) ++i;
    if (i > start) words.push_back(payload.slice(start, i - start));
  }
  return words;
}

std::string quote_wire_argument(std::string_view text) {
  const bool blank = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
  if (blank) return "\"\"";
  if (text.find(' ') != std::string_view::npos) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    quoted.append(text);
    quoted.push_back('"');
    return quoted;
  }
  return std::string(text);
}

namespace {

// Accumulates digits of the given base into 64 bits; none on a bad digit, no digits, or
// overflow.
std::optional<std::uint64_t> accumulate_digits(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = base == 16 ? encoding::hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) {
      return std::nullopt;
    }
    value = value * base + static_cast<unsigned>(d);
  }
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_integer_literal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  unsigned base = 10;
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  const auto value = accumulate_digits(text, base);
  if (!value) return std::nullopt;

  constexpr std::uint64_t kNegativeLimit = std::uint64_t{1} << 31;  // magnitude of INT32_MIN
  if (negative) {
    if (*value > kNegativeLimit) return std::nullopt;
    return static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(*value));
  }
  const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : kNegativeLimit - 1;
  if (*value > limit) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::uint32_t parse_integer_or_default(std::string_view text, std::uint32_t fallback) {
  return parse_integer_literal(text).value_or(fallback);
}

std::expected<std::uint32_t, DecimalRefusal> parse_decimal_integer(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) {
    return std::unexpected(DecimalRefusal::NotDecimal);
  }
  const auto value = accumulate_digits(text, 10);
  if (!value) {
    // Digits only but too many for 64 bits: a number, just out of range.
    const bool digits_only = std::all_of(text.begin(), text.end(),
                                         [](char c) { return c >= '0' && c <= '9'; });
    return std::unexpected(digits_only ? DecimalRefusal::OutOfRange : DecimalRefusal::NotDecimal);
  }
  if (*value == 0 || *value > 0x7FFFFFFFu) return std::unexpected(DecimalRefusal::OutOfRange);
  return static_cast<std::uint32_t>(*value);
}

int parse_level_word(std::string_view word) {
  if (word.size() == 1) return (word[0] >= '0' && word[0] <= '5') ? word[0] - '0' : -1;
  static constexpr std::array<std::pair<std::string_view, int>, 7> kWords{{{"leech", 0},
                                                                           {"user", 1},
                                                                           {"moderator", 2},
                                                                           {"admin", 3},
                                                                           {"administrator", 3},
                                                                           {"elite", 4},
                                                                           {"console", 5}}};
  for (const auto& [name, level] : kWords) {
    if (encoding::equal_ignoring_ascii_case(word, name)) return level;
  }
  return -1;
}

}  // namespace korvane::protocol
