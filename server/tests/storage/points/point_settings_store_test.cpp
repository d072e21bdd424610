#include "storage/points/point_settings_store.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "point_store_fixture.hpp"

namespace korvane::points {
namespace {

using open_nap_settings::default_point_settings;
using testing::PointStoreTest;

class PointSettingsStoreTest : public PointStoreTest {};

TEST_F(PointSettingsStoreTest, TheMigratedRowReadsAsTheDefaultsAtRevisionOne) {
  auto read = read_point_settings(database());
  ASSERT_TRUE(read.has_value()) << read.error().debug_string();
  EXPECT_EQ(read->revision, 1);
  EXPECT_EQ(read->settings, default_point_settings());
}

TEST_F(PointSettingsStoreTest, SaveMovesTheRevisionAndAStaleSaveConflicts) {
  auto first = default_point_settings();
  first.channel_message_credit = 3;
  auto saved = save_point_settings(database(), 1, first);
  ASSERT_TRUE(saved.has_value()) << saved.error().debug_string();
  EXPECT_EQ(saved->revision, 2);

  auto second = default_point_settings();
  second.channel_message_credit = 99;
  auto stale = save_point_settings(database(), 1, second);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind(), PointErrorKind::RevisionConflict);

  auto read = read_point_settings(database());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->revision, 2);
  EXPECT_EQ(read->settings.channel_message_credit, 3);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM app_settings WHERE section = 'points' AND "
                     "updated_by = 'point-repository'"),
            1);
}

TEST_F(PointSettingsStoreTest, SaveRefusalsLeaveTheRowAlone) {
  auto invalid = default_point_settings();
  invalid.negative_limit = -1;
  auto zero_threshold = default_point_settings();
  zero_threshold.browse_queue_block.share_size.value = 0;  // invalid even while disabled
  struct Case {
    const char* name;
    std::int64_t expected_revision;
    open_nap_settings::PointSettings settings;
    PointErrorKind error;
  };
  const Case cases[] = {
      {"negative amount", 1, invalid, PointErrorKind::InvalidSettings},
      {"zero threshold", 1, zero_threshold, PointErrorKind::InvalidSettings},
      {"negative revision", -1, default_point_settings(), PointErrorKind::RevisionConflict},
      {"topmost revision", std::numeric_limits<std::int64_t>::max(), default_point_settings(),
       PointErrorKind::RevisionConflict},
  };
  for (const auto& c : cases) {
    auto saved = save_point_settings(database(), c.expected_revision, c.settings);
    ASSERT_FALSE(saved.has_value()) << c.name;
    EXPECT_EQ(saved.error().kind(), c.error) << c.name;
  }
  auto read = read_point_settings(database());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->revision, 1);
}

// A search reads the settings from the kept copy: it must never outlive a save through the
// handle, and a failed read must keep nothing.
TEST_F(PointSettingsStoreTest, TheKeptCopyFollowsEverySaveAndAFailedReadKeepsNothing) {
  EXPECT_FALSE(peek_point_settings(database()).has_value());  // nothing read yet
  auto read = read_point_settings(database());
  ASSERT_TRUE(read.has_value());
  auto kept = peek_point_settings(database());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, *read);

  auto changed = read->settings;
  changed.enabled = !changed.enabled;
  ASSERT_TRUE(save_point_settings(database(), read->revision, changed).has_value());
  EXPECT_FALSE(peek_point_settings(database()).has_value());
  auto again = read_point_settings(database());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->revision, read->revision + 1);
  EXPECT_EQ(again->settings.enabled, changed.enabled);
  ASSERT_TRUE(peek_point_settings(database()).has_value());

  // Any change of the table through the handle's writer, not only a save, makes the copy stale.
  {
    auto writer = database().writer();
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(db::execute_statement(*writer, "UPDATE app_settings SET json_value = '{}' WHERE section = 'points'", {})
                    .has_value());
  }
  EXPECT_FALSE(peek_point_settings(database()).has_value());
  auto broken = read_point_settings(database());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), PointErrorKind::InvalidSettings);
  EXPECT_FALSE(peek_point_settings(database()).has_value());
}

TEST_F(PointSettingsStoreTest, StoredRowsThatDoNotReadAreInvalidSettings) {
  const char* cases[] = {
      "UPDATE app_settings SET json_value = '{\"enabled\":true}' WHERE section = 'points'",
      "UPDATE app_settings SET json_value = replace(json_value, '\"value\":1000', '\"value\":0') "
      "WHERE section = 'points'",
      "DELETE FROM app_settings WHERE section = 'points'",
  };
  for (const char* statement : cases) {
    run(statement);
    auto read = read_point_settings(database());
    ASSERT_FALSE(read.has_value()) << statement;
    EXPECT_EQ(read.error().kind(), PointErrorKind::InvalidSettings) << statement;
  }
}

TEST(PointSettingsRow, DecodingChecksRevisionTextAndRules) {
  const std::string defaults(open_nap_settings::kDefaultPointSettingsJson);
  EXPECT_TRUE(decode_point_settings_row(0, defaults).has_value());
  EXPECT_TRUE(decode_point_settings_row(5, defaults + " \n").has_value());
  EXPECT_FALSE(decode_point_settings_row(-1, defaults).has_value());
  EXPECT_FALSE(decode_point_settings_row(1, defaults + "x").has_value());
}

}  // namespace
}  // namespace korvane::points
