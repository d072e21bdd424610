#include "messages/links/server_ping.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

WireMessage ping(std::string payload, std::uint16_t type = kLinkPingType) {
  return testing::raw(type, std::move(payload));
}

struct PingCase {
  std::string payload;
  std::optional<std::int64_t> origin;  // none: refused
  std::uint32_t sent_time = 0;
  std::optional<std::pair<std::string, std::string>> pingall;
};

TEST(DecodeMessage10120, ReadsNumbersAndTheOptionalPingallPart) {
  const std::vector<PingCase> cases = {
      {"5 7", 5, 7, std::nullopt},
      {"-9223372036854775808 +4294967295", INT64_MIN, 4294967295u, std::nullopt},
      {"+12 0 extra", 12, 0, std::nullopt},
      {"5 7 pingall alice #chan", 5, 7, std::pair{"alice", "#chan"}},
      {"5 7 pingall x ", 5, 7, std::pair{"x", ""}},
      {"5 7 pingall x", 5, 7, std::nullopt},
      {"5 7 pingall x  ", 5, 7, std::pair{"x", " "}},
      {"5 7 PINGALL x y", 5, 7, std::nullopt},
      {"5 7 pingall x y z", 5, 7, std::nullopt},
      {"a 1", std::nullopt},
      {"5", std::nullopt},
      {"5 -7", std::nullopt},
      {"5 4294967296", std::nullopt},
      {"9223372036854775808 1", std::nullopt},
      {"- 1", std::nullopt},
      {"0x5 1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_link_ping(ping(c.payload));
    if (!c.origin) {
      EXPECT_TRUE(decoded.refused()) << c.payload;
      continue;
    }
    ASSERT_TRUE(decoded.ok()) << c.payload;
    EXPECT_EQ(decoded->origin, *c.origin) << c.payload;
    EXPECT_EQ(decoded->sent_time, c.sent_time) << c.payload;
    ASSERT_EQ(decoded->pingall.has_value(), c.pingall.has_value()) << c.payload;
    if (c.pingall) {
      EXPECT_EQ(decoded->pingall->user, c.pingall->first) << c.payload;
      EXPECT_EQ(decoded->pingall->channel, c.pingall->second) << c.payload;
    }
  }
  EXPECT_TRUE(decode_link_ping(ping("5 7", 10121)).not_this_message());
}

TEST(EncodeMessage10120, WritesBothFormsAndSkipsZeros) {
  EXPECT_EQ(encode_link_ping(3, 9)->payload, "3 9");
  EXPECT_FALSE(encode_link_ping(0, 9));
  EXPECT_FALSE(encode_link_ping(3, 0));

  const auto pingall = encode_link_pingall(3, 9, "alice", "#chan");
  ASSERT_TRUE(pingall);
  EXPECT_EQ(pingall->type, kLinkPingType);
  EXPECT_EQ(pingall->payload, "3 9 pingall alice #chan");
  EXPECT_FALSE(encode_link_pingall(3, 9, "", "#chan"));
  EXPECT_FALSE(encode_link_pingall(0, 9, "alice", "#chan"));

  // The short decoder reads back what the long encoder wrote.
  const auto decoded = decode_link_ping(*encode_link_pingall(3, 9, "alice", ""));
  ASSERT_TRUE(decoded.ok());
  ASSERT_TRUE(decoded->pingall);
  EXPECT_EQ(decoded->pingall->channel, "");
}

TEST(EncodeMessage751Pingall, WritesNamePingallTextToken) {
  const auto encoded = encode_pingall_notice("alice", "#chan", 42);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->type, kUserPingType);
  EXPECT_EQ(encoded->payload, "alice pingall #chan 42");
  EXPECT_FALSE(encode_pingall_notice("", "#chan", 42));
  EXPECT_FALSE(encode_pingall_notice("alice", "#chan", 0));
}

}  // namespace
}  // namespace korvane::protocol
