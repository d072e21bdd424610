#include "links/transport/link_server_messages.hpp"

#include <gtest/gtest.h>

#include "link_test_messages.hpp"

#include "message_types.hpp"

namespace korvane::server_link_transport {
namespace {

using testing::deflated;
using testing::inner_frame;
using testing::link_message;

TEST(ServerAnnouncement, RoundTripsAndRefusesBadFields) {
  ServerAnnouncement record{"Hub.Example", "", "Korvane Server 1.1.6", "hub", "", 7, 3, 8888, 1, 0};
  const auto encoded = encode_server_announcement(record, kLinkTextCp932);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->payload.view(), R"(Hub.Example 8888 "Korvane Server 1.1.6" 7 hub 3 1 "")");
  const auto decoded = decode_server_announcement(*encoded, kLinkTextCp932);
  ASSERT_TRUE(decoded);
  record.host = "hub.example";
  EXPECT_EQ(*decoded, record);

  struct Case {
    std::string_view payload;
    bool valid;
  };
  const Case cases[] = {
      {"h +80 s 7 n 3 0 x", true},
      {"h 80 s 7 n 3 2 x", false},
      {"h 80 s 7 n 3 01 x", false},
      {"h 80 s 07 n 3 1 x", false},
      {"h -80 s 7 n 3 1 x", false},
      {"\"\" 80 s 7 n 3 1 x", false},
      {"h 80 s 7 n 3 1", false},
      {"h 80 s 7 n 3 1 x y", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_server_announcement(link_message(protocol::kLinkServerAnnouncementType, c.payload), kLinkTextCp932)
                  .has_value(),
              c.valid)
        << c.payload;
  }
}

TEST(ServerAlias, DefaultsTheAliasToTheNameAndReadsTheFlag) {
  EXPECT_EQ(encode_server_alias("hub", "Big Hub", true, kLinkTextCp932)->payload.view(), R"(hub "Big Hub" 1)");
  struct Case {
    std::string_view payload;
    std::optional<std::string> alias;
    bool flag;
  };
  const Case cases[] = {
      {"hub", "hub", false},
      {"hub other", "other", false},
      {"hub other 1 ignored", "other", true},
      {"hub other 01", "other", false},
      {"\"\" other", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_server_alias(link_message(protocol::kLinkServerAliasType, c.payload), kLinkTextCp932);
    ASSERT_EQ(decoded.has_value(), c.alias.has_value()) << c.payload;
    if (!decoded) continue;
    EXPECT_EQ(decoded->server_name, "hub");
    EXPECT_EQ(decoded->alias, *c.alias);
    EXPECT_EQ(decoded->alias_flag, c.flag);
  }
}

TEST(ServerStats, ReadsLiteralsAndTheHubState) {
  const auto stats = decode_server_stats(link_message(protocol::kServerStatsType, "10 x $1F 0x10"), kLinkTextCp932);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->values[0], 10);
  EXPECT_EQ(stats->values[1], std::nullopt);
  EXPECT_EQ(stats->values[2], 31);
  EXPECT_EQ(stats->values[3], 16);
  EXPECT_EQ(stats->hub_state, kHubUnknown);
  const std::pair<std::string_view, std::uint8_t> hubs[] = {{"1 2 3 4 0", 0}, {"1 2 3 4 1", 1}, {"1 2 3 4 7", 2},
                                                            {"1 2 3 4 z", 2}};
  for (const auto& [payload, hub] : hubs) {
    EXPECT_EQ(decode_server_stats(link_message(protocol::kServerStatsType, payload), kLinkTextCp932)->hub_state, hub);
  }
  EXPECT_FALSE(decode_server_stats(link_message(protocol::kServerStatsType, "1 2 3"), kLinkTextCp932));
}

TEST(RelayedNotice, ReadsTheCodeAndKeepsTheTextAsBytes) {
  struct Case {
    std::string_view payload;
    std::optional<std::uint8_t> code;
  };
  const Case cases[] = {
      {"404 22 x", 22}, {"404 0 hello there", 0}, {"404 05 x", std::nullopt}, {"404 23 x", std::nullopt},
      {"404 3 ", std::nullopt}, {"404 3", std::nullopt}, {"405 3 x", std::nullopt}, {"404", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto notice = decode_relayed_notice(link_message(protocol::kLinkNoticeType, c.payload), 65535);
    ASSERT_EQ(notice.has_value(), c.code.has_value()) << c.payload;
    if (notice) {
      EXPECT_EQ(notice->code, *c.code) << c.payload;
    }
  }
  EXPECT_EQ(decode_relayed_notice(link_message(protocol::kLinkNoticeType, "404 0 hello there"), 65535)->text.view(),
            "hello there");
  EXPECT_FALSE(decode_relayed_notice(link_message(protocol::kLinkNoticeType, "404 1 abc"), 8));
}

}  // namespace
}  // namespace korvane::server_link_transport
