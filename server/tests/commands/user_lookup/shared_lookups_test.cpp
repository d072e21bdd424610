#include "commands/user_lookup/shared_lookups.hpp"

#include <gtest/gtest.h>

namespace korvane::user_lookup {
namespace {

TEST(SharedLookupsTest, TheRouteGoesThroughTheMatchingSessionWithTheSmallestOrdering) {
  const std::map<std::int32_t, std::uint64_t> to_seven{{5, 7}};
  const std::map<std::int32_t, std::uint64_t> to_eight{{5, 8}};
  const LinkSessionRouteView sessions[] = {
      {"hub", &to_eight, 1},  // another link for that server
      {"Hub", &to_seven, 1},  // another peer name (byte for byte)
      {"hub", &to_seven, 4},
      {"hub", &to_seven, 2},
      {"hub", &to_seven, 2},  // a tie: the first one met stays
      {"hub", nullptr, 0},
  };
  EXPECT_EQ(choose_link_session_route(sessions, "hub", 5, 7), 3u);
  EXPECT_EQ(choose_link_session_route(sessions, "hub", 5, 8), 0u);
  EXPECT_EQ(choose_link_session_route(sessions, "hub", 6, 7), std::nullopt);
}

TEST(SharedLookupsTest, NameListsCompareCaseSensitively) {
  rt::Mutex<std::vector<std::string>> list{std::vector<std::string>{"Alice", "bob"}};
  EXPECT_TRUE(name_list_contains(list, "Alice"));
  EXPECT_FALSE(name_list_contains(list, "alice"));
  EXPECT_FALSE(name_list_contains(list, "bo"));
  try {
    (void)list.with([](auto&) -> int { throw std::runtime_error("poison"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(name_list_contains(list, "Alice"));
}

TEST(SharedLookupsTest, PackingTheFlagWordReplacesOnlyItsOwnBits) {
  EXPECT_EQ(pack_session_flag_bits(~std::uint64_t{0}, {}, false), ~std::uint64_t{0x1004860B});
  EXPECT_EQ(pack_session_flag_bits(0, {true, true, true, true, true, true, true}, true), 0x1004860Bu);
  EXPECT_EQ(pack_session_flag_bits(0x4, {.third = true}, false), 0x404u);
  EXPECT_EQ(pack_session_flag_bits(0, {.seventh = true}, false), 0x8u);
}

TEST(SharedLookupsTest, AnEmptyTextCountsAsAbsent) {
  EXPECT_EQ(keep_nonempty_text(std::string()), std::nullopt);
  EXPECT_EQ(keep_nonempty_text(std::nullopt), std::nullopt);
  EXPECT_EQ(keep_nonempty_text(std::string("x")), "x");
}

}  // namespace
}  // namespace korvane::user_lookup
