#include "messages/operator_commands/global_user_list.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::frame_of;
using testing::msg;
using testing::parts;

struct QueryCase {
  std::string payload;
  std::string server = "*";
  std::string address = "*";
  std::optional<std::string> client;
  std::vector<bool GlobalUserListQuery::*> flags;
};

TEST(GlobalUserListQuery, ReadsPatternsAndOptionWords) {
  using Q = GlobalUserListQuery;
  const std::vector<QueryCase> cases = {
      {""},
      {"BOB*", "bob*"},
      {"-admin", "-admin"},
      {"-admin -elite", "-admin", "*", std::nullopt, {&Q::admin, &Q::elite}},
      {"* -ip 10.0.0.*", "*", "10.0.0.*"},
      {"* i 1.2.*", "*", "1.2.*"},
      {"* -ip", "*", "*"},
      {"* -client -admin", "*", "*", "-admin"},
      {"* -SOFTWARE WinMX -ip a -ip b", "*", "b", "winmx"},
      {"* -i", "*"},
      {"* -adm", "*"},
      {"* -mods", "*", "*", std::nullopt, {&Q::console, &Q::elite, &Q::admin, &Q::moderator}},
      {"* u l -cl -notshare", "*", "*", std::nullopt,
       {&Q::user, &Q::leech, &Q::cloaked, &Q::not_sharing}},
      {"* -showshared -showsoftware -showserver", "*", "*", std::nullopt,
       {&Q::show_shared, &Q::show_client, &Q::show_server}},
  };
  const std::vector<bool Q::*> all_flags = {
      &Q::console, &Q::elite,       &Q::admin,       &Q::moderator,
      &Q::user,    &Q::leech,       &Q::cloaked,     &Q::not_sharing,
      &Q::show_shared, &Q::show_client, &Q::show_server};
  for (const auto& c : cases) {
    const auto query = decode_global_user_list_query(msg(831, c.payload), false);
    ASSERT_TRUE(query.ok()) << c.payload;
    EXPECT_EQ(query->server_pattern, c.server) << c.payload;
    EXPECT_EQ(query->address_pattern, c.address) << c.payload;
    EXPECT_EQ(query->client_filter.has_value(), c.client.has_value()) << c.payload;
    if (c.client && query->client_filter) {
      EXPECT_EQ(*query->client_filter, *c.client);
    }
    for (const auto flag : all_flags) {
      const bool expected = std::find(c.flags.begin(), c.flags.end(), flag) != c.flags.end();
      EXPECT_EQ((*query).*flag, expected) << c.payload;
    }
  }
}

TEST(GlobalUserListQuery, LowerCasesInTheSessionEncoding) {
  // "ΣA" in CP932 (0x83 0xB0 0x41) folds to "σa" (0x83 0xD0 0x61).
  const auto cp932 = decode_global_user_list_query(testing::raw(831, "\x83\xb0" "A"), false);
  EXPECT_EQ(cp932->server_pattern, "\x83\xd0" "a");
  const auto utf8 = decode_global_user_list_query(testing::raw(831, "\u0130X"), true);
  EXPECT_EQ(utf8->server_pattern, "i\u0307x");
}

TEST(GlobalUserListQuery, RefusesTextTheSessionCannotCarry) {
  EXPECT_TRUE(decode_global_user_list_query(testing::raw(831, "\x81"), false).refused());
  EXPECT_TRUE(decode_global_user_list_query(testing::raw(831, "\xff"), true).refused());
  // Ⅰ (0x8754) lower-cases to ⅰ, which CP932 writes as 0xFA40: still encodable.
  EXPECT_TRUE(decode_global_user_list_query(testing::raw(831, "\x87\x54"), false).ok());
  EXPECT_TRUE(decode_global_user_list_query(msg(832, ""), false).not_this_message());
}

TEST(GlobalUserListEntry, AppendsOnlyTheGivenParts) {
  EXPECT_EQ(build_global_user_list_entry("bob", kUnknownAddress, std::nullopt, std::nullopt,
                                         "srv"),
            "bob 0.0.0.0 srv");
  EXPECT_EQ(build_global_user_list_entry("bob", "1.2.3.4", 7, "My Client 1.0", ""),
            testing::q("bob 1.2.3.4 7 QMy Client 1.0Q QQ"));
  EXPECT_EQ(build_global_user_list_entry("bob", "1.2.3.4", std::nullopt, std::nullopt,
                                         std::nullopt),
            "bob 1.2.3.4");
  EXPECT_EQ(parts(encode_global_user_list_end(100)), frame_of(831, ""));
}

TEST(RegisterUser, OptionalFieldsByPosition) {
  const auto bare = decode_register_user(msg(10200, "bob"));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->user, "bob");
  EXPECT_FALSE(bare->password || bare->email || bare->level);
  const auto full = decode_register_user(msg(10200, "bob pw mail 2 extra"));
  EXPECT_EQ(full->password->expose(), "pw");
  EXPECT_EQ(*full->email, "mail");
  EXPECT_EQ(*full->level, "2");
  EXPECT_TRUE(decode_register_user(msg(10200, "")).refused());

  const auto linked = decode_linked_register_user(msg(10200, "Qsrv aQ bob pw"));
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->origin, "srv a");
  EXPECT_EQ(linked->record.user, "bob");
  EXPECT_TRUE(decode_linked_register_user(msg(10200, "srv")).not_this_message());
}

TEST(StatsLine, FormatsFifteenFieldsAndTheTrailingZero) {
  ServerUsageStats stats{1, 2, 3, 4, 5, 6, 7, 8, 0, 10, 1.5, 0, 2.25, 14, 15};
  EXPECT_EQ(format_stats_fields_line(stats), "1 2 3 4 5 6 7 8 0 10 1.50 0.00 2.25 14 15 0");
  stats.users = -1;
  stats.shared_gib = -2;
  stats.per_second = -0.0;
  stats.first_traffic_kib_per_second = 1.005;
  EXPECT_EQ(format_stats_fields_line(stats), "1 2 -1 4 -2 6 7 8 0 10 1.00 0.00 0.00 14 15 0");
  EXPECT_EQ(parts(encode_server_usage_stats(ServerUsageStats{}, 100)).payload,
            "0 0 0 0 0 0 0 0 0 0 0.00 0.00 0.00 0 0 0");
}

TEST(SoftwareStats, EntriesAndEnd) {
  EXPECT_EQ(parts(encode_software_stats_entry("client9", 12, 100)), frame_of(10118, "client9 12"));
  EXPECT_EQ(parts(encode_software_stats_entry("My Client", 1, 100)),
            frame_of(10118, "QMy ClientQ 1"));
  EXPECT_EQ(parts(encode_software_stats_end(100)), frame_of(10118, ""));
}

TEST(RemoteVariable, HandsTheWholePayloadOn) {
  EXPECT_EQ(*decode_set_remote_variable(msg(8126, "srv var value")), "srv var value");
  EXPECT_TRUE(decode_set_remote_variable(msg(8127, "x")).not_this_message());
}

}  // namespace
}  // namespace korvane::protocol
