// The four console bodies: unknown keys skipped whatever they hold (but the body still
// well-formed), the first missing key reported in table order, any string accepted, and the
// array forms with their lengths.

#include <gtest/gtest.h>

#include <string>

#include "admin/console/console_bridge/console_routes.hpp"
#include "base/json/record_reader.hpp"

namespace korvane::console_bridge {
namespace console_bodies_test {

template <class T>
std::string refusal(std::string_view body) {
  auto read = json::read_stored<T>(body);
  return read ? std::string() : read.error().text_with_path();
}

TEST(ConsoleBodies, ReadTheirOwnKeysAndSkipTheRest) {
  auto join = json::read_stored<MembershipBody>(R"({"channel":"lobby","text":"x","extra":{"a":[1,2.5,null]}})");
  ASSERT_TRUE(join);
  EXPECT_EQ(join->channel, "lobby");
  auto speak = json::read_stored<SpeakBody>(R"(["lobby","hello there"])");
  ASSERT_TRUE(speak);
  EXPECT_EQ(speak->channel, "lobby");
  EXPECT_EQ(speak->text, "hello there");
  auto message = json::read_stored<PrivateMessageBody>(R"({"text":"","target":"","x":1,"x":2})");
  ASSERT_TRUE(message) << "empty strings pass and a skipped key may repeat";
  EXPECT_EQ(message->target, "");
  auto target = json::read_stored<TargetBody>(R"(["bob"])");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->target, "bob");
}

TEST(ConsoleBodies, Refusals) {
  EXPECT_EQ(refusal<MembershipBody>("{}"), "missing field `channel` at line 1 column 2");
  EXPECT_EQ(refusal<TargetBody>("{}"), "missing field `target` at line 1 column 2");
  EXPECT_EQ(refusal<PrivateMessageBody>("{}"), "missing field `target` at line 1 column 2");
  EXPECT_EQ(refusal<SpeakBody>("{}"), "missing field `channel` at line 1 column 2");
  EXPECT_EQ(refusal<SpeakBody>(R"({"text":"t"})"), "missing field `channel` at line 1 column 12");
  EXPECT_EQ(refusal<PrivateMessageBody>(R"({"target":"t"})"), "missing field `text` at line 1 column 14");
  EXPECT_EQ(refusal<MembershipBody>(R"({"channel":null})"),
            "channel: invalid type: null, expected a string at line 1 column 15");
  EXPECT_EQ(refusal<SpeakBody>(R"({"channel":"c","text":5})"),
            "text: invalid type: integer `5`, expected a string at line 1 column 23");
  EXPECT_EQ(refusal<MembershipBody>(R"({"channel":"a","channel":"b"})"),
            "duplicate field `channel` at line 1 column 24");
  EXPECT_EQ(refusal<SpeakBody>(R"(["lobby"])"),
            "invalid length 1, expected struct SpeakBody with 2 elements at line 1 column 9");
  EXPECT_NE(refusal<SpeakBody>(R"(["a","b","c"])"), "");
  EXPECT_NE(refusal<MembershipBody>(R"({"channel":"a","x":)"), "") << "a skipped value must still be JSON";
}

}  // namespace console_bodies_test
}  // namespace korvane::console_bridge
