// Placeholder scanning and filling.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/text/catalog.hpp"

namespace korvane::protocol_text {
namespace {

struct FillCase {
  std::string_view label;
  std::string_view text;
  std::vector<NamedArgument> arguments;
  std::optional<std::string> expected;
};

const std::vector<FillCase> kFillCases = {
    {"both slots",
     "IP for {name} is {ip}",
     {{"name", "alice"}, {"ip", "10.0.0.1"}},
     "IP for alice is 10.0.0.1"},
    {"any argument order",
     "IP for {name} is {ip}",
     {{"ip", "10.0.0.1"}, {"name", "alice"}},
     "IP for alice is 10.0.0.1"},
    {"missing argument", "IP for {name} is {ip}", {{"name", "alice"}}, std::nullopt},
    {"extra argument",
     "IP for {name} is {ip}",
     {{"name", "alice"}, {"ip", "1"}, {"port", "2"}},
     std::nullopt},
    {"name given twice", "IP for {name} is {ip}", {{"name", "a"}, {"name", "b"}}, std::nullopt},
    {"wrong name", "IP for {name} is {ip}", {{"name", "a"}, {"addr", "b"}}, std::nullopt},
    {"repeated slot from one argument", "{a} and {a}", {{"a", "x"}}, "x and x"},
    {"empty braces are plain", "a {} b", {}, "a {} b"},
    {"nested open brace is plain", "a {b {c} d", {}, "a {b {c} d"},
    {"unclosed brace is plain", "x {y", {}, "x {y"},
    {"value is not expanded", "<{who}>", {{"who", "{who}"}}, "<{who}>"},
    {"no placeholders, no arguments", "plain", {}, "plain"},
    {"empty text", "", {}, ""},
    {"utf-8 around slots",
     "{name}のIPは {ip} です。",
     {{"name", "太郎"}, {"ip", "::1"}},
     "太郎のIPは ::1 です。"},
};

TEST(FillProtocolText, FollowsTheArgumentRules) {
  for (const FillCase& c : kFillCases) {
    EXPECT_EQ(fill_protocol_text(c.text, c.arguments), c.expected) << c.label;
  }
}

TEST(ProtocolTextPlaceholders, DistinctNamesInByteOrder) {
  EXPECT_EQ(protocol_text_placeholders("{b} {a} {b} {} {x{y}"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(protocol_text_placeholders("no slots").empty());
}

}  // namespace
}  // namespace korvane::protocol_text
