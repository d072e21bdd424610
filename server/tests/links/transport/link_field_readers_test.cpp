#include "links/transport/link_field_readers.hpp"

#include <gtest/gtest.h>

namespace korvane::server_link_transport {
namespace {

TEST(ParseLinkIntegerLiteral, ReadsDecimalAndHexadecimalForms) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"-0x10", -16},
      {"$ff", 255},
      {"X1F", 31},
      {"+7", 7},
      {"0xFFFFFFFFFFFFFFFF", -1},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-$8000000000000000", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-$8000000000000001", std::nullopt},
      {"x", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"12a", std::nullopt},
      {"0x1G", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_link_integer_literal(c.text), c.value) << c.text;
}

TEST(LenientReaders, GiveTheirDefaultsForBadInput) {
  EXPECT_EQ(parse_lenient_i64("-12"), -12);
  EXPECT_EQ(parse_lenient_i64("0x10"), 0);
  EXPECT_EQ(parse_lenient_i64("9223372036854775808"), 0);
  EXPECT_EQ(parse_lenient_i32("4294967297"), 1);
  EXPECT_EQ(parse_lenient_i32("-1"), -1);
  const std::vector<std::string> arguments = {"5", "-2147483648", "2147483648", "x", "0"};
  EXPECT_EQ(optional_i32_arg(arguments, 0), 5);
  EXPECT_EQ(optional_i32_arg(arguments, 1), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(optional_i32_arg(arguments, 2), std::nullopt);
  EXPECT_EQ(optional_i32_arg(arguments, 3), std::nullopt);
  EXPECT_EQ(optional_i32_arg(arguments, 4), 0);
  EXPECT_EQ(optional_i32_arg(arguments, 5), std::nullopt);
}

TEST(ParseBracketedHostPort, AcceptsBracketedAndLastColonForms) {
  using Result = std::optional<std::pair<std::string, std::uint16_t>>;
  struct Case {
    std::string_view text;
    Result result;
  };
  const Case cases[] = {
      {"[hub.example]:8888", Result({"hub.example", 8888})},
      {"[::1]:+80", Result({"::1", 80})},
      {"hub:7777", Result({"hub", 7777})},
      {"[]:80", std::nullopt},
      {"[a]b]:80", std::nullopt},
      {"a:b:80", std::nullopt},
      {"hub:0", std::nullopt},
      {"hub:65536", std::nullopt},
      {"hub", std::nullopt},
      {":80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bracketed_host_port(c.text), c.result) << c.text;
}

TEST(ParseLinkServerAddress, LowerCasesTheHostAndReadsFiveCharactersOfPort) {
  struct Case {
    std::string_view text;
    std::string_view host;
    std::uint16_t port;
    bool valid;
  };
  const Case cases[] = {
      {"  Hub.Example:8888 ", "hub.example", 8888, true},
      {"hub:123456", "hub", 12345, true},
      {"hub:99999", "hub", 8888, false},
      {"hub:", "hub", 8888, true},
      {"hub:abc", "hub", 8888, true},
      {"HUB", "hub", 8888, true},
      {"hub:+81", "hub", 81, true},
  };
  for (const auto& c : cases) {
    const auto address = parse_link_server_address(c.text);
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.valid, c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(address.port, c.port) << c.text;
    }
  }
}

TEST(JoinWithSpace, LeavesOutTheSpaceNextToAnEmptySide) {
  EXPECT_EQ(join_with_space("a", "b"), "a b");
  EXPECT_EQ(join_with_space("", "b"), "b");
  EXPECT_EQ(join_with_space("a", ""), "a");
}

TEST(TranscodePayloadPrefix, ReencodesOnlyThePrefix) {
  EXPECT_EQ(transcode_payload_prefix("\u3042 \xff", true, 3, false), std::string("\x82\xa0 \xff"));
  EXPECT_EQ(transcode_payload_prefix("abc", true, 2, true), std::string("abc"));
  EXPECT_EQ(transcode_payload_prefix("ab", true, 3, false), std::nullopt);
  EXPECT_EQ(transcode_payload_prefix("\U0001F600", true, 4, false), std::nullopt);
  EXPECT_EQ(transcode_payload_prefix("\x82", false, 1, true), std::nullopt);
}

}  // namespace
}  // namespace korvane::server_link_transport
