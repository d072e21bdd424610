// The reader's text syntax: strings and escapes, strict UTF-8, numbers, and agreement with
// Boost.JSON on which texts are well formed.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include "base/json/value_tree.hpp"

namespace korvane::json {
namespace {

TEST(TextSyntax, StringsDecodeEscapesAndKeepUtf8) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\u00e9\u3042")", "\xC3\xA9\xE3\x81\x82"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80\x7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_to_value(c.text);
    ASSERT_TRUE(value.has_value()) << value.error().text();
    ASSERT_TRUE(value->is_string());
    EXPECT_EQ(std::string(value->get_string()), c.decoded);
  }
}

TEST(TextSyntax, RefusalsWithPositions) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE0\x80\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xE3\x81\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE3\x81", "EOF while parsing a string at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
      {"{\n\"a\":\n  tru", "EOF while parsing a value at line 3 column 5"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"[-1e999]", "number out of range at line 1 column 7"},
      {"[.5]", "expected value at line 1 column 2"},
      {"[1.e5]", "invalid number at line 1 column 4"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"/* no */ {}", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"[\"a\"\n,\n]", "trailing comma at line 3 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_to_value(c.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().kind, ErrorClass::syntax);
    EXPECT_EQ(value.error().text(), c.message);
  }
}

TEST(TextSyntax, NumbersAreClassedByTheirText) {
  struct Case {
    std::string text;
    boost::json::kind kind;
    double as_double;  // compared for floating point results
  };
  const std::vector<Case> cases = {
      {"0", boost::json::kind::int64, 0},
      {"9223372036854775807", boost::json::kind::int64, 0},
      {"9223372036854775808", boost::json::kind::uint64, 0},
      {"18446744073709551615", boost::json::kind::uint64, 0},
      {"18446744073709551616", boost::json::kind::double_, 18446744073709551616.0},
      {"-9223372036854775808", boost::json::kind::int64, 0},
      {"-9223372036854775809", boost::json::kind::double_, -9223372036854775809.0},
      {"-0", boost::json::kind::double_, -0.0},
      {"1.0", boost::json::kind::double_, 1.0},
      {"1E2", boost::json::kind::double_, 100.0},
      {"5e-324", boost::json::kind::double_, 5e-324},
      {"1e-400", boost::json::kind::double_, 0.0},
      {"-1e-400", boost::json::kind::double_, -0.0},
      {"0.000000000000000000000000000000000000000000000000000000001e-300",
       boost::json::kind::double_, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_to_value(c.text);
    ASSERT_TRUE(value.has_value()) << value.error().text();
    EXPECT_EQ(value->kind(), c.kind);
    if (c.kind == boost::json::kind::double_) {
      EXPECT_EQ(value->get_double(), c.as_double);
      EXPECT_EQ(std::signbit(value->get_double()), std::signbit(c.as_double));
    }
  }
  EXPECT_EQ(parse_to_value("-9223372036854775808")->get_int64(),
            std::numeric_limits<std::int64_t>::min());
}

// Whatever our reader accepts, Boost.JSON accepts too, and the other way round.
TEST(TextSyntax, AgreesWithBoostOnWellFormedness) {
  const std::vector<std::string> texts = {
      "{}", "[]", "[[],{}]", R"({"a":[1,2.5,-3e-2,true,false,null,"x"]})", " \t\r\n[ 1 , 2 ] ",
      "{\"a\":1,}", "[1,]", "[01]", "[1.]", "[-]", "[+1]", "[0x10]", "[NaN]", "[Infinity]",
      "{\"a\" 1}", "{a:1}", "[\"\\ud800\"]", "[\"\\udc00\\ud800\"]", "[\"\\ud83d\\ude00\"]",
      "\"\xC3\xA9\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\x01\"", "[1] x", "[1]\x00",
      "[true false]", "[tru]", "nul", "\"\\u00zz\"", "{\"a\":{\"b\":{\"c\":[]}}}",
      "\xEF\xBB\xBF[]", "[1,\n2]", "{\"\":\"\"}", "[\"\x7F\"]", "[-0.0e+0]", "[1e5]", "",
  };
  boost::json::parse_options options;
  options.max_depth = 1000;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    boost::system::error_code ec;
    (void)boost::json::parse(text, ec, {}, options);
    EXPECT_EQ(parse_to_value(text).has_value(), !ec);
  }
}

}  // namespace
}  // namespace korvane::json
