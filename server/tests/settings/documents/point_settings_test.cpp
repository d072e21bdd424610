#include "settings/documents/point_settings.hpp"

#include <gtest/gtest.h>

namespace korvane::open_nap_settings {
namespace {

TEST(PointSettings, TheDefaultReadsAndWritesBackUnchanged) {
  const PointSettings& settings = default_point_settings();
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.initial_grant, 10);
  EXPECT_EQ(settings.browse_queue_block.share_size.value, 20u);
  EXPECT_TRUE(point_settings_are_valid(settings));
  EXPECT_EQ(serialize_point_settings(settings), kDefaultPointSettingsJson);
  auto upgraded = upgrade_point_settings_v60(kDefaultPointSettingsJson);
  ASSERT_TRUE(upgraded.has_value());
  EXPECT_EQ(*upgraded, kDefaultPointSettingsJson);
}

TEST(PointSettings, Step60Upgrade) {
  const std::string without_limit =
      R"({"browseQueueBlock":{"shareCount":{"enabled":false,"value":1000},"shareSize":{"enabled":false,"value":20,"unit":"gb"},"combination":"or"},"enabled":true,"initialGrant":10,"channelMessageCredit":7,"acceptedSearchCost":1,"transferRequesterCost":10,"transferSharerReward":10,"userTransferModPlusOnly":false,"searchBlock":{"shareCount":{"enabled":false,"value":1000},"shareSize":{"enabled":false,"value":10,"unit":"gb"},"combination":"or"}})";
  const struct {
    std::string name;
    std::string text;
    std::optional<std::string_view> result;
  } cases[] = {
      {"negativeLimit added in key order", without_limit, kDefaultPointSettingsJson},
      {"an array", "[]", std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"an unknown key", std::string(kDefaultPointSettingsJson).insert(1, R"("note":1,)"),
       std::nullopt},
      {"a fraction", R"({"negativeLimit":0.5})", std::nullopt},
      {"an unknown unit",
       [] {
         std::string t(kDefaultPointSettingsJson);
         t.replace(t.find("\"gb\""), 4, "\"tb\"");
         return t;
       }(),
       std::nullopt},
  };
  for (const auto& tc : cases) {
    auto upgraded = upgrade_point_settings_v60(tc.text);
    ASSERT_EQ(upgraded.has_value(), tc.result.has_value()) << tc.name;
    if (upgraded) {
      EXPECT_EQ(*upgraded, *tc.result) << tc.name;
    }
  }
}

TEST(PointSettings, ValidityRules) {
  PointSettings negative = default_point_settings();
  negative.negative_limit = -5;
  EXPECT_FALSE(point_settings_are_valid(negative));
  PointSettings zero_threshold = default_point_settings();
  zero_threshold.search_block.share_count.value = 0;
  EXPECT_FALSE(point_settings_are_valid(zero_threshold));
  PointSettings positive = default_point_settings();
  positive.negative_limit = 5;
  EXPECT_TRUE(point_settings_are_valid(positive));
}

TEST(PointSettings, ReaderRefusals) {
  const std::string defaults(kDefaultPointSettingsJson);
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = defaults;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {with(R"(,"browseQueueBlock":{"shareCount":{"enabled":false,"value":1000},"shareSize":{"enabled":false,"value":20,"unit":"gb"},"combination":"or"})",
            ""),
       "missing field `browseQueueBlock`"},
      {with(R"({"enabled":true)", R"({"comment":"x","enabled":true)"),
       "unknown field `comment`, expected one of `enabled`, `initialGrant`, `channelMessageCredit`, "
       "`acceptedSearchCost`, `transferRequesterCost`, `transferSharerReward`, "
       "`userTransferModPlusOnly`, `negativeLimit`, `searchBlock`, `browseQueueBlock`"},
      {with(R"("unit":"gb")", R"("unit":"GB")"), "unknown variant `GB`, expected `mb` or `gb`"},
      {with(R"("negativeLimit":0)", R"("negativeLimit":null)"), "invalid type: null, expected i64"},
      {with(R"("negativeLimit":0)", R"("negativeLimit":1e2)"),
       "invalid type: floating point `100.0`, expected i64"},
      {with(R"("value":1000)", R"("value":-1)"), "invalid value: integer `-1`, expected u64"},
      {defaults + "x", "trailing characters"},
  };
  for (const auto& tc : cases) {
    auto settings = parse_point_settings(tc.text);
    ASSERT_FALSE(settings.has_value()) << tc.text;
    EXPECT_EQ(settings.error().message, tc.message) << tc.text;
  }
  // A negative limit reads; only the validity rules refuse it.
  auto negative = parse_point_settings(with(R"("negativeLimit":0)", R"("negativeLimit":-1)"));
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(negative->negative_limit, -1);
  EXPECT_FALSE(point_settings_are_valid(*negative));
}

}  // namespace
}  // namespace korvane::open_nap_settings

namespace korvane::open_nap_settings {
namespace {

TEST(PointBlockSettingsEqual, EveryFieldOfBothThresholdsAndTheCombinationCounts) {
  const PointBlockSettings base = default_point_settings().search_block;
  const std::vector<std::pair<const char*, void (*)(PointBlockSettings&)>> changes = {
      {"count switch", [](PointBlockSettings& s) { s.share_count.enabled = !s.share_count.enabled; }},
      {"count value", [](PointBlockSettings& s) { ++s.share_count.value; }},
      {"size switch", [](PointBlockSettings& s) { s.share_size.enabled = !s.share_size.enabled; }},
      {"size value", [](PointBlockSettings& s) { ++s.share_size.value; }},
      {"size unit", [](PointBlockSettings& s) { s.share_size.unit = PointSizeUnit::mb; }},
      {"combination", [](PointBlockSettings& s) { s.combination = PointBlockCombination::and_; }},
  };
  EXPECT_TRUE(point_block_settings_equal(base, base));
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    PointBlockSettings other = base;
    change(other);
    EXPECT_FALSE(point_block_settings_equal(base, other));
  }
}

}  // namespace
}  // namespace korvane::open_nap_settings
