#include "arguments.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

// Q stands for a double quote in the tables below, which keeps the cases readable.
using testing::q;

std::vector<std::string> split_texts(const std::string& payload) {
  std::vector<std::string> out;
  for (const auto& span : split_arguments(payload)) {
    out.push_back(payload.substr(span.start, span.size()));
  }
  return out;
}

struct SplitCase {
  std::string payload;
  std::vector<std::string> arguments;
};

TEST(SplitArguments, CutsPayloadsAsTheTokenizerRulesSay) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"a b c", {"a", "b", "c"}},
      {" a", {" a"}},
      {"a  b", {"a", " b"}},
      {"a ", {"a"}},
      {"a  ", {"a", " "}},
      {"Qa bQ c", {"a b", "c"}},
      {"aQb", {q("aQb")}},
      {"QaQb c", {q("aQb ")}},
      {"QQ x", {"", "x"}},
      {"QQ", {""}},
      {"Q", {""}},
      {"a Q", {"a", ""}},
      {"Qabc", {"ab"}},
      {"Qa", {""}},
      {"QxQ QyQ", {"x", "y"}},
  };
  for (const auto& c : cases) {
    const std::string payload = q(c.payload);
    EXPECT_EQ(split_texts(payload), c.arguments) << c.payload;
    // The first k arguments alone are cut as the whole split cuts them.
    for (std::size_t k = 0; k <= c.arguments.size() + 1; ++k) {
      std::vector<std::string> first;
      for (const auto& span : split_first_arguments(payload, k)) first.push_back(payload.substr(span.start, span.size()));
      const std::size_t expected = std::min(k, c.arguments.size());
      EXPECT_EQ(first, std::vector<std::string>(c.arguments.begin(), c.arguments.begin() + expected))
          << c.payload << " k=" << k;
    }
  }
}

struct SpanCase {
  std::string payload;
  std::size_t n;
  std::optional<std::string> rest;
};

TEST(FindArgumentSpan, KeepsTheRestAsSent) {
  const std::vector<SpanCase> cases = {
      {"x Qy zQ w", 0, "x Qy zQ w"},
      {"x Qy zQ w", 1, "Qy zQ w"},
      {"x Qy zQ w", 2, "w"},
      {"x Qy zQ w", 3, std::nullopt},
      {"x Qy zQ", 1, "y z"},
      {"a ", 1, std::nullopt},
      {"", 0, std::nullopt},
      {"a Q", 1, std::nullopt},
      {"a Qbc", 1, "b"},
      {"a b  c", 1, "b  c"},
  };
  for (const auto& c : cases) {
    const std::string payload = q(c.payload);
    const auto span = find_argument_span(payload, c.n);
    if (!c.rest) {
      EXPECT_FALSE(span) << c.payload << " n=" << c.n;
      continue;
    }
    ASSERT_TRUE(span) << c.payload << " n=" << c.n;
    EXPECT_EQ(payload.substr(span->start, span->size()), q(*c.rest)) << c.payload << " n=" << c.n;
  }
}

TEST(ArgumentBytes, SlicesShareThePayload) {
  const Bytes payload = Bytes::copy_of("nick \"two words\" rest of it");
  const auto args = split_argument_bytes(payload);
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[1], std::string_view("two words"));
  EXPECT_EQ(args[1].data(), payload.data() + 6);
  EXPECT_EQ(argument_rest(payload, 2).value(), std::string_view("rest of it"));
}

TEST(SplitAsciiWords, SkipsRunsOfWhitespaceAndKeepsQuotes) {
  const Bytes payload = Bytes::copy_of("\t one  \"two\r\nthree\x0c four ");
  std::vector<std::string> words;
  for (const auto& w : split_ascii_words(payload)) words.push_back(w.to_string());
  EXPECT_EQ(words, (std::vector<std::string>{"one", "\"two", "three", "four"}));
  EXPECT_EQ(split_ascii_words(payload, 2).size(), 2u);
}

TEST(ArgumentWriters, JoinWithSingleSpacesAndQuoteWithoutEscaping) {
  std::string buffer;
  push_argument(buffer, "a");
  push_quoted_argument(buffer, "b c");
  push_decimal_argument(buffer, 18446744073709551615ull);
  EXPECT_EQ(buffer, "a \"b c\" 18446744073709551615");

  std::string first;
  push_quoted_argument(first, "");
  EXPECT_EQ(first, "\"\"");

  std::string appended = "x ";
  append_quoted_argument(appended, "y");
  EXPECT_EQ(appended, "x \"y\" ");

  const std::vector<std::pair<std::string, std::string>> quoting = {
      {"", "\"\""}, {" \t", "\"\""}, {std::string("\0\x20", 2), "\"\""},
      {"a b", "\"a b\""}, {"ab", "ab"}, {"a\"b", "a\"b"}};
  for (const auto& [text, quoted] : quoting) EXPECT_EQ(quote_wire_argument(text), quoted) << text;
}

TEST(ParseIntegerLiteral, AcceptsTheLiteralFormsAndRefusesTheRest) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"+$10", 16},
      {"0x", std::nullopt},
      {"x", std::nullopt},
      {"$", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"X1f", 31},
      {"0X1F", 31},
      {"$FFFFFFFF", 4294967295u},
      {"$100000000", std::nullopt},
      {"2147483647", 2147483647u},
      {"2147483648", std::nullopt},
      {"-2147483648", 0x80000000u},
      {"-1", 0xFFFFFFFFu},
      {"-$80000000", 0x80000000u},
      {"-$80000001", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"007", 7},
      {"0", 0},
      {"12a", std::nullopt},
      {"$FFFFFFFFFFFFFFFFF", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_integer_literal(text), value) << text;
  EXPECT_EQ(parse_integer_or_default("zz", 42), 42u);
  EXPECT_EQ(parse_integer_or_default("$2A", 0), 42u);
}

TEST(ParseDecimalInteger, AcceptsOnlyCanonicalPositiveNumbers) {
  const std::vector<std::pair<std::string, std::expected<std::uint32_t, DecimalRefusal>>> cases = {
      {"1", 1u},
      {"2147483647", 2147483647u},
      {"0", std::unexpected(DecimalRefusal::OutOfRange)},
      {"01", std::unexpected(DecimalRefusal::NotDecimal)},
      {"+5", std::unexpected(DecimalRefusal::NotDecimal)},
      {"-5", std::unexpected(DecimalRefusal::NotDecimal)},
      {"2147483648", std::unexpected(DecimalRefusal::OutOfRange)},
      {"99999999999999999999999", std::unexpected(DecimalRefusal::OutOfRange)},
      {"", std::unexpected(DecimalRefusal::NotDecimal)},
      {"1 ", std::unexpected(DecimalRefusal::NotDecimal)},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_decimal_integer(text), value) << text;
}

}  // namespace
}  // namespace korvane::protocol
