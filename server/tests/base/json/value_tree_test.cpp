// The in-memory road: the tree our reader builds, records read from it by the same rules as
// from text, and the writers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/record_reader.hpp"
#include "base/json/value_tree.hpp"
#include "test_records.hpp"

namespace korvane::json {
namespace {

using testing::Access;
using testing::Rules;

TEST(ValueTree, LaterDuplicateWinsAndDepthIsLimited) {
  auto value = parse_to_value(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(write_value(*value).value(), R"({"b":3,"a":2})");

  EXPECT_TRUE(parse_to_value(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')).has_value());
  auto deep = parse_to_value(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
}

// The two roads accept and refuse the same documents, with the same message (the value road
// has no position).
TEST(ValueTree, RecordsReadAlikeFromTextAndValue) {
  const std::vector<std::string> documents = {
      R"({"exposure":"lan","motd":null})",
      R"({"exposure":{"external":null},"port":1})",
      R"(["lan","m",2])",
      R"(["lan"])",
      R"(["lan",null,1,2])",
      R"({})",
      R"({"exposure":"LAN"})",
      R"({"exposure":5})",
      R"({"exposure":{"lan":1}})",
      R"({"exposure":{"lan":null,"wan":null}})",
      R"({"port":70000,"exposure":"lan"})",
      R"({"port":-1,"exposure":"lan"})",
      R"({"port":1.5,"exposure":"lan"})",
      R"({"motd":["x"],"exposure":"lan"})",
      R"({"Motd":1})",
      R"("x")",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    auto from_text = read_stored<Access>(document);
    auto tree = parse_to_value(document);
    ASSERT_TRUE(tree.has_value());
    auto from_value = read_from_value<Access>(*tree);
    ASSERT_EQ(from_text.has_value(), from_value.has_value());
    if (from_text) {
      EXPECT_EQ(from_text->exposure, from_value->exposure);
      EXPECT_EQ(from_text->motd, from_value->motd);
      EXPECT_EQ(from_text->port, from_value->port);
    } else {
      EXPECT_EQ(from_text.error().kind, from_value.error().kind);
      EXPECT_EQ(from_text.error().message, from_value.error().message);
      EXPECT_EQ(from_text.error().path, from_value.error().path);
      EXPECT_FALSE(from_value.error().position.has_value());
    }
  }
  auto nested = parse_to_value(R"({"rules":[{"channelName":"a","levels":["x"]}]})");
  auto refused = read_from_value<Rules>(*nested);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text_with_path(),
            "rules[0].levels[0]: unknown variant `x`, expected one of `leech`, `user`, "
            "`moderator`, `admin`, `elite`");
}

TEST(Writer, EscapesNumbersAndStyles) {
  Writer writer;
  writer.begin_object();
  writer.key("s");
  writer.string(std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 13) + std::string(1, '\0'));
  writer.key("n");
  writer.begin_array();
  writer.unsigned_int(18446744073709551615u);
  writer.signed_int(std::numeric_limits<std::int64_t>::min());
  writer.floating(1.5);
  writer.floating(10.0);
  writer.floating(1e21);
  writer.floating(-0.0);
  writer.floating(0.1);
  writer.floating(std::nan(""));
  writer.floating(std::numeric_limits<double>::infinity());
  writer.end_array();
  writer.key("e");
  writer.begin_object();
  writer.end_object();
  writer.end_object();
  EXPECT_EQ(writer.finish().value(),
            "{\"s\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\\u0000\","
            "\"n\":[18446744073709551615,-9223372036854775808,1.5,10,1e+21,-0,0.1,null,null],"
            "\"e\":{}}");

  Writer broken;
  broken.string("\xC3");
  EXPECT_EQ(broken.finish().error(), WriteError::invalid_utf8);

  Writer pretty(Style::pretty);
  pretty.begin_object();
  pretty.key("a");
  pretty.unsigned_int(1);
  pretty.key("b");
  pretty.begin_array();
  pretty.boolean(true);
  pretty.end_array();
  pretty.key("c");
  pretty.begin_array();
  pretty.end_array();
  pretty.end_object();
  EXPECT_EQ(pretty.finish().value(), "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ],\n  \"c\": []\n}");
}

TEST(Writer, SortedKeysAtEveryLevel) {
  auto value = parse_to_value(R"({"b":{"z":1,"a":[{"y":1,"x":2}]},"B":null,"a":"x"})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(write_sorted(*value).value(), R"({"B":null,"a":"x","b":{"a":[{"x":2,"y":1}],"z":1}})");
}

TEST(Writer, RecordsWriteInDeclaredOrderAndReadBack) {
  testing::Peer peer;
  peer.host = "h\"";
  peer.key = "k";
  EXPECT_EQ(write_json(peer).value(), R"({"host":"h\"","port":8888,"enabled":true,"key":"k"})");
  peer.comment = "c";
  const std::string text = write_json(peer).value();
  EXPECT_EQ(text, R"({"host":"h\"","port":8888,"enabled":true,"key":"k","comment":"c"})");
  auto back = read_stored<testing::Peer>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->comment, "c");

  Access access;
  access.exposure = testing::Exposure::external;
  EXPECT_EQ(write_json(access).value(), R"({"exposure":"external","motd":null,"port":8888})");
}

}  // namespace
}  // namespace korvane::json
