#include "messages/user_lookup.hpp"

#include <gtest/gtest.h>

#include <string>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::raw;

TEST(UserLookupRequests, NeedAnArgumentAndKeepTheWholePayload) {
  for (const std::uint16_t type : {kWhoisRequestType, kUserLookupType}) {
    const auto decode =
        type == kWhoisRequestType ? decode_whois_request : decode_user_lookup_request;
    const auto decoded = decode(raw(type, "alice extra"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, "alice extra");
    EXPECT_TRUE(decode(raw(type, "")).refused());
    EXPECT_TRUE(decode(raw(type, "alice")).ok());
    EXPECT_TRUE(decode(raw(type + 1, "alice")).not_this_message());
  }
}

TEST(EncodeServerStats, WritesWholeGibibytesTruncatedTowardZero) {
  struct Case {
    std::int32_t users, files;
    std::int64_t bytes;
    std::string payload;
  };
  const Case cases[] = {
      {3, 120, 3 * 1073741824LL - 1, "3 120 2"},
      {0, 0, 1073741824LL, "0 0 1"},
      {-1, -5, -1073741825LL, "-1 -5 -1"},
  };
  for (const auto& c : cases) {
    const auto frame = encode_server_stats(c.users, c.files, c.bytes, 65535);
    ASSERT_TRUE(frame);
    const std::string header = {static_cast<char>(c.payload.size()), 0, char(214), 0};
    EXPECT_EQ(frame->view(), header + c.payload);
  }
  EXPECT_FALSE(encode_server_stats(1, 1, 1, 4));
}

TEST(EncodeWhoisResponse, QuotesTheTextFieldsAndAddsTheExtendedBlock) {
  WhoisResponse response{.name = "alice",
                         .level = "User",
                         .online_seconds = 60,
                         .channels = "a b",
                         .state = "Active",
                         .shared = 1,
                         .downloads = 2,
                         .uploads = 3,
                         .link_speed = 7,
                         .client = "client 1.0"};
  auto encoded = encode_whois_response(response);
  EXPECT_EQ(encoded.type, kWhoisResponseType);
  EXPECT_EQ(encoded.payload,
            "alice \"User\" 60 \"a b\" \"Active\" 1 2 3 7 \"client 1.0\"");

  response.extended = WhoisResponse::Extended{
      .total_downloads = 4, .total_uploads = 5, .texts = {"1.2.3.4", "0", "0", "anon@x", "srv"}};
  encoded = encode_whois_response(response);
  EXPECT_EQ(encoded.payload,
            "alice \"User\" 60 \"a b\" \"Active\" 1 2 3 7 \"client 1.0\" 4 5 1.2.3.4 0 0 "
            "anon@x srv");
}

TEST(EncodeWhowasAndLookup, WriteTheirFieldsInOrder) {
  const auto whowas = encode_whowas_response("bob", "Moderator", 1700000000);
  EXPECT_EQ(whowas.type, kWhowasResponseType);
  EXPECT_EQ(whowas.payload, "bob \"Moderator\" 1700000000");

  const auto lookup = encode_user_lookup_reply("bob", 16909060, "srv", 99, "n/a");
  EXPECT_EQ(lookup.type, kUserLookupType);
  EXPECT_EQ(lookup.payload, "bob 16909060 srv 99 \"n/a\"");
}

}  // namespace
}  // namespace korvane::protocol
