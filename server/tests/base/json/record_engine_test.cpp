// The reading rules every record follows, through the request-body entry point (status and
// full answer text) on the test records.

#include <gtest/gtest.h>

#include <string>

#include "base/json/request_body.hpp"
#include "test_records.hpp"

namespace korvane::json::testing {
namespace {

constexpr std::string_view kJson = "application/json";

struct RefusalCase {
  std::string body;
  int status;
  std::string text;  // after the status's prefix
};

template <class T>
void expect_refusals(const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.body);
    auto result = read_request_body<T>(kJson, c.body);
    ASSERT_FALSE(result.has_value());
    const std::string_view prefix = c.status == 400 ? kSyntaxRefusalPrefix : kDataRefusalPrefix;
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_EQ(result.error().text, std::string(prefix) + c.text);
  }
}

TEST(RecordEngine, ObjectFormPresenceAndKeys) {
  expect_refusals<Access>({
      {"{}", 422, "missing field `exposure` at line 1 column 2"},
      {"{\"motd\":\"hi\"}", 422, "missing field `exposure` at line 1 column 13"},
      {"[]", 422, "invalid length 0, expected struct AccessDocument with 3 elements at line 1 column 2"},
      {"{\"Motd\":\"x\"}", 422,
       "Motd: unknown field `Motd`, expected one of `exposure`, `motd`, `port` at line 1 column 7"},
      {"{\"exposure\":\"lan\",\"exposure\":\"lan\"}", 422,
       "duplicate field `exposure` at line 1 column 28"},
      {"{\"motd\":null,\"motd\":null,\"exposure\":\"lan\"}", 422,
       "duplicate field `motd` at line 1 column 19"},
      {"{\"exposure\":null}", 400, "exposure: expected value at line 1 column 13"},
      {"{\"exposure\":5}", 400, "exposure: expected value at line 1 column 13"},
      {"{\"exposure\":{}}", 400, "exposure: expected value at line 1 column 14"},
      {"{\"exposure\":[\"lan\"]}", 400, "exposure: expected value at line 1 column 13"},
      {"{\"exposure\":\"LAN\"}", 422,
       "exposure: unknown variant `LAN`, expected one of `loopback`, `lan`, `external` at line 1 "
       "column 17"},
      {"{\"exposure\":{\"lan\":null,\"wan\":null}}", 400,
       "exposure: expected value at line 1 column 23"},
      {"{\"exposure\":{\"lan\":1}}", 422,
       "exposure.lan: invalid type: integer `1`, expected unit at line 1 column 20"},
      {"{\"exposure\":\"lan\",\"motd\":7}", 422,
       "motd: invalid type: integer `7`, expected a string at line 1 column 26"},
      {"{\"exposure\":\"lan\",\"port\":null}", 422,
       "port: invalid type: null, expected u16 at line 1 column 29"},
      // Errors are met in document order: the wrong value before the missing key.
      {"{\"port\":70000}", 422,
       "port: invalid value: integer `70000`, expected u16 at line 1 column 13"},
      {"{\"port\":70000,}", 422,
       "port: invalid value: integer `70000`, expected u16 at line 1 column 13"},
      {"{\"x\":[", 422,
       "x: unknown field `x`, expected one of `exposure`, `motd`, `port` at line 1 column 4"},
      {"{\"exposure\":\"lan\",\"exposure\":", 422, "duplicate field `exposure` at line 1 column 28"},
      {"\"lan\"", 422, "invalid type: string \"lan\", expected struct AccessDocument at line 1 column 5"},
      {"3", 422, "invalid type: integer `3`, expected struct AccessDocument at line 1 column 1"},
      {"", 400, "EOF while parsing a value at line 1 column 0"},
      {"{\"exposure\":\"lan\"} x", 400, "trailing characters at line 1 column 20"},
      {"{\"exposure\":\"lan\",}", 400, "trailing comma at line 1 column 19"},
      {"{\"exposure\":\"lan\"", 400, "EOF while parsing an object at line 1 column 17"},
      {"{\"exposure\" \"lan\"}", 400, "exposure: expected `:` at line 1 column 13"},
      {"{exposure:1}", 400, "key must be a string at line 1 column 2"},
  });
}

TEST(RecordEngine, ObjectFormReadsValues) {
  struct Case {
    std::string body;
    Exposure exposure;
    std::optional<std::string> motd;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"{\"exposure\":\"lan\"}", Exposure::lan, std::nullopt, 8888},
      {" \r\n\t{\"mo\\u0074d\":\"x\",\"exposure\":{\"external\":null},\"port\":1} \n", Exposure::external,
       "x", 1},
      {"{\"motd\":null,\"exposure\":\"loopback\"}", Exposure::loopback, std::nullopt, 8888},
      {"[\"lan\",\"m\",2]", Exposure::lan, "m", 2},
      {"[\"lan\",null]", Exposure::lan, std::nullopt, 8888},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto result = read_request_body<Access>(kJson, c.body);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->exposure, c.exposure);
    EXPECT_EQ(result->motd, c.motd);
    EXPECT_EQ(result->port, c.port);
  }
}

TEST(RecordEngine, ArrayForm) {
  expect_refusals<Access>({
      // An optional key needs its element unless its record says it may be left off.
      {"[\"lan\"]", 422, "invalid length 1, expected struct AccessDocument with 3 elements at line 1 column 7"},
      {"[\"lan\",null,1,2]", 400, "trailing characters at line 1 column 15"},
      {"[\"lan\",null,1,]", 400, "trailing comma at line 1 column 15"},
      {"[\"lan\",null,]", 400, "trailing comma at line 1 column 13"},
      {"[\"lan\",null", 400, "EOF while parsing a list at line 1 column 11"},
      {"[\"lan\" null]", 400, "expected `,` or `]` at line 1 column 8"},
      {"[7]", 400, "[0]: expected value at line 1 column 2"},
  });
  // Defaults before a required key are taken first, so the index passes the elements present.
  expect_refusals<Peer>({
      {"[\"h\"]", 422, "invalid length 3, expected struct Peer with 5 elements at line 1 column 5"},
      {"[]", 422, "invalid length 0, expected struct Peer with 5 elements at line 1 column 2"},
      {"[\"h\",1,true,\"k\",null,1]", 400, "trailing characters at line 1 column 22"},
      {"[\"h\",1,\"yes\"]", 422,
       "[2]: invalid type: string \"yes\", expected a boolean at line 1 column 12"},
  });
  auto peer = read_request_body<Peer>(kJson, "[\"h\",1,false,\"k\"]");
  ASSERT_TRUE(peer.has_value()) << peer.error().text;
  EXPECT_EQ(peer->host, "h");
  EXPECT_EQ(peer->port, 1);
  EXPECT_FALSE(peer->enabled);
  EXPECT_EQ(peer->key, "k");
  EXPECT_FALSE(peer->comment.has_value());

  expect_refusals<Empty>({
      {"{\"a\":1}", 422, "a: unknown field `a`, there are no fields at line 1 column 4"},
      {"[1]", 400, "trailing characters at line 1 column 2"},
  });
  EXPECT_TRUE((read_request_body<Empty>(kJson, "[]").has_value()));
  EXPECT_TRUE((read_request_body<Empty>(kJson, "{}").has_value()));
}

TEST(RecordEngine, PathsAndPositions) {
  expect_refusals<Rules>({
      {"{\"rules\":[{\"channelName\":\"a\",\"levels\":[\"user\",\"Admin\"]}]}", 422,
       "rules[0].levels[1]: unknown variant `Admin`, expected one of `leech`, `user`, `moderator`, "
       "`admin`, `elite` at line 1 column 53"},
      {"{\"rules\":[{\"channelName\":\"a\",\"levels\":[]},{\"levels\":[]}]}", 422,
       "rules[1]: missing field `channelName` at line 1 column 55"},
      {"{\"rules\":[{\"channelName\":\"a\",\"channelName\":\"b\"}]}", 422,
       "rules[0]: duplicate field `channelName` at line 1 column 42"},
      {"{\"rules\":[{\"channelName\":\"a\",\"x\":1}]}", 422,
       "rules[0].x: unknown field `x`, expected one of `channelName`, `levels`, `combination` at "
       "line 1 column 32"},
      {"{\"rules\":[1]}", 422, "rules[0]: invalid type: integer `1`, expected struct Rule at line 1 column 11"},
      {"{\"rules\":{}}", 422, "rules: invalid type: map, expected a sequence at line 1 column 9"},
      {"{\"groups\":[[],[[\"a\",[],\"or\",4]]]}", 400, "groups[1][0]: trailing characters at line 1 column 29"},
      {"{\"groups\":[[],[[\"a\",[],\"nor\"]]]}", 422,
       "groups[1][0][2]: unknown variant `nor`, expected `or` or `and` at line 1 column 28"},
      {"{\n  \"rules\": [\n    {\"channelName\": 5}\n  ]\n}", 422,
       "rules[0].channelName: invalid type: integer `5`, expected a string at line 3 column 21"},
      {"{\n\"rules\":\n[\n{\"levels\":[]}\n]\n}", 422,
       "rules[0]: missing field `channelName` at line 4 column 13"},
  });
}

TEST(RecordEngine, NumberKindsAtTheirBounds) {
  expect_refusals<Numbers>({
      {"{\"u8\":256}", 422, "u8: invalid value: integer `256`, expected u8 at line 1 column 9"},
      {"{\"u8\":-1}", 422, "u8: invalid value: integer `-1`, expected u8 at line 1 column 8"},
      {"{\"u8\":1.0}", 422, "u8: invalid type: floating point `1.0`, expected u8 at line 1 column 9"},
      {"{\"u8\":1e2}", 422, "u8: invalid type: floating point `100.0`, expected u8 at line 1 column 9"},
      {"{\"u8\":-0}", 422, "u8: invalid type: floating point `-0.0`, expected u8 at line 1 column 8"},
      {"{\"u8\":\"5\"}", 422, "u8: invalid type: string \"5\", expected u8 at line 1 column 9"},
      {"{\"u8\":true}", 422, "u8: invalid type: boolean `true`, expected u8 at line 1 column 10"},
      {"{\"u8\":[]}", 422, "u8: invalid type: sequence, expected u8 at line 1 column 6"},
      {"{\"u16\":65536}", 422, "u16: invalid value: integer `65536`, expected u16 at line 1 column 12"},
      {"{\"u32\":4294967296}", 422,
       "u32: invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {"{\"u64\":18446744073709551616}", 422,
       "u64: invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 27"},
      {"{\"i64\":9223372036854775808}", 422,
       "i64: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {"{\"i64\":-9223372036854775809}", 422,
       "i64: invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 27"},
      {"{\"i64\":1e400}", 400, "i64: number out of range at line 1 column 12"},
      {"{\"i64\":01}", 400, "i64: invalid number at line 1 column 9"},
      {"{\"i64\":1.}", 400, "i64: invalid number at line 1 column 10"},
      {"{\"i64\":-}", 400, "i64: invalid number at line 1 column 9"},
      {"{\"i64\":+1}", 400, "i64: expected value at line 1 column 8"},
      {"{\"flag\":\"true\"}", 422,
       "flag: invalid type: string \"true\", expected a boolean at line 1 column 14"},
      {"{\"flag\":tru}", 400, "flag: expected ident at line 1 column 12"},
      {"{\"text\":1e-400}", 422, "text: invalid type: floating point `0.0`, expected a string at line 1 column 14"},
      {"{\"combination\":\"OR\"}", 422,
       "combination: unknown variant `OR`, expected `or` or `and` at line 1 column 19"},
  });
  expect_refusals<Size>({
      {"{\"size\":-1}", 422, "size: invalid value: integer `-1`, expected usize at line 1 column 10"},
      {"{\"size\":0.5}", 422, "size: invalid type: floating point `0.5`, expected usize at line 1 column 11"},
  });

  auto top = read_request_body<Numbers>(
      kJson,
      "{\"u8\":255,\"u16\":65535,\"u32\":4294967295,\"u64\":18446744073709551615,"
      "\"i64\":-9223372036854775808,\"flag\":false,\"combination\":\"and\"}");
  ASSERT_TRUE(top.has_value()) << top.error().text;
  EXPECT_EQ(top->u8, 255);
  EXPECT_EQ(top->u16, 65535);
  EXPECT_EQ(top->u32, 4294967295u);
  EXPECT_EQ(top->u64, 18446744073709551615u);
  EXPECT_EQ(top->i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(top->flag, false);
  EXPECT_EQ(top->combination, Combination::both);
  auto i64_max = read_request_body<Numbers>(kJson, "{\"i64\":9223372036854775807,\"u8\":0}");
  ASSERT_TRUE(i64_max.has_value());
  EXPECT_EQ(i64_max->i64, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(i64_max->u8, 0);
  auto usize_top = read_request_body<Size>(kJson, "{\"size\":18446744073709551615}");
  ASSERT_TRUE(usize_top.has_value());
  EXPECT_EQ(usize_top->size, 18446744073709551615u);
}

std::string brackets(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(RecordEngine, DeclaredNestingStopsAtTheLimit) {
  EXPECT_TRUE(read_request_body<Node>(kJson, brackets(kMaxDepth)).has_value());
  std::string path;
  for (std::size_t i = 0; i < kMaxDepth; ++i) path += "[0]";
  expect_refusals<Node>({
      {brackets(kMaxDepth + 1), 400, path + ": recursion limit exceeded at line 1 column 128"},
  });
}

TEST(RecordEngine, SkippedValuesHaveNoDepthLimit) {
  for (std::size_t levels : {200u, 1'000'000u}) {
    SCOPED_TRACE(levels);
    const std::string deep = "{\"x\":" + brackets(levels) + ",\"name\":\"a\",\"x\":{\"y\":[1,{}]}}";
    auto loose = read_request_body<Loose>(kJson, deep);
    ASSERT_TRUE(loose.has_value()) << loose.error().text;
    EXPECT_EQ(loose->name, "a");
    // Unclosed, the same depth ends in an EOF error, not a crash.
    auto open = read_request_body<Loose>(kJson, "{\"x\":" + std::string(levels, '['));
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().status, 400);
  }
  expect_refusals<Loose>({
      {"{\"x\":[", 400, "EOF while parsing a value at line 1 column 6"},
      {"{\"x\":[1,]}", 400, "trailing comma at line 1 column 9"},
      {"{\"x\":{\"a\":1,}}", 400, "trailing comma at line 1 column 13"},
      {"{\"x\":{\"a\" 1}}", 400, "expected `:` at line 1 column 11"},
      {"{\"x\":{1:1}}", 400, "key must be a string at line 1 column 7"},
      {"{\"x\":[1 2]}", 400, "expected `,` or `]` at line 1 column 9"},
      {"{\"x\":{\"a\":1 \"b\":2}}", 400, "expected `,` or `}` at line 1 column 13"},
      {"{\"x\":nul}", 400, "expected ident at line 1 column 9"},
      {"{\"x\":\"\\q\"}", 400, "invalid escape at line 1 column 8"},
      {"{\"x\":1e}", 400, "invalid number at line 1 column 8"},
      {"{\"name\":7}", 422, "name: invalid type: integer `7`, expected a string at line 1 column 9"},
  });
  // A number too large for a double is only checked for syntax when it is skipped.
  EXPECT_TRUE(read_request_body<Loose>(kJson, "{\"x\":[1e400,-1e-400]}").has_value());
}

}  // namespace
}  // namespace korvane::json::testing
