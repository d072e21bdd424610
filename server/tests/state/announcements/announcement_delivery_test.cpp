#include "state/announcements/announcement_delivery.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::announcements {
namespace {

using db::testing::TempDatabase;

constexpr std::int64_t kDay = 86400;

class AnnouncementDeliveryTest : public ::testing::Test {
 protected:
  AnnouncementDeliveryTest() : database_(db::schema::open_main_database(temp_.path()).value()) {
    set_runtime(R"({"announcementEnabled":true,"announcementBody":"hi","announcementRevision":4})");
  }

  void set_runtime(std::string_view json) {
    db::Connection c = temp_.connect();
    auto done = db::execute_statement(
        c,
        "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES "
        "('open_nap_runtime', 1, ?1, 'x', 'test') ON CONFLICT(section) DO UPDATE SET json_value = "
        "?1",
        {json});
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
  }

  std::vector<std::string> claim(std::vector<AnnouncementSubject> subjects, std::uint32_t max,
                                 std::uint16_t days, std::int64_t now, std::uint64_t revision = 4) {
    auto claimed = claim_announcement_deliveries(database_, subjects, max, days, now, revision);
    EXPECT_TRUE(claimed.has_value()) << claimed.error().debug_string();
    return claimed.value_or(std::vector<std::string>{});
  }

  std::int64_t rows() {
    db::Connection c = temp_.connect();
    return db::testing::count(c, "SELECT COUNT(*) FROM announcement_delivery");
  }

  TempDatabase temp_;
  db::MainDatabase database_;
};

using Names = std::vector<std::string>;

TEST_F(AnnouncementDeliveryTest, NewSubjectIsDueWhateverTheLimits) {
  EXPECT_EQ(claim({{"a", "Alice"}}, 0, 30, 1000), Names{"Alice"});
  db::Connection c = temp_.connect();
  EXPECT_EQ(
      db::testing::count(c, "SELECT sent_count FROM announcement_delivery WHERE subject_key = 'a'"),
      1);
  EXPECT_EQ(db::testing::count(c, "SELECT last_sent_at FROM announcement_delivery"), 1000);
}

TEST_F(AnnouncementDeliveryTest, MaximumAndIntervalBoundTheDeliveries) {
  const std::int64_t t = 5000;
  EXPECT_EQ(claim({{"a", "A"}}, 3, 1, t), Names{"A"});
  EXPECT_TRUE(claim({{"a", "A"}}, 3, 1, t + kDay - 1).empty());
  EXPECT_EQ(claim({{"a", "A"}}, 3, 1, t + kDay), Names{"A"});
  EXPECT_EQ(claim({{"a", "A"}}, 3, 1, t + 2 * kDay), Names{"A"});
  EXPECT_TRUE(claim({{"a", "A"}}, 3, 1, t + 10 * kDay).empty());
}

TEST_F(AnnouncementDeliveryTest, SameSubjectTwiceInOneRunIsDeliveredOnce) {
  EXPECT_EQ(claim({{"a", "first"}, {"b", "B"}, {"a", "second"}}, 5, 1, 100),
            (Names{"first", "B"}));
}

TEST_F(AnnouncementDeliveryTest, AnnouncementThatIsNotCurrentDeliversNothing) {
  struct Case {
    const char* json;
    std::uint64_t revision;
  };
  const Case cases[] = {
      {R"({"announcementEnabled":false,"announcementBody":"hi","announcementRevision":4})", 4},
      {R"({"announcementEnabled":true,"announcementBody":"","announcementRevision":4})", 4},
      {R"({"announcementEnabled":true,"announcementBody":"hi"})", 4},
      {R"({"announcementEnabled":true,"announcementBody":"hi","announcementRevision":4})", 5},
      {R"({})", 1},
  };
  for (const Case& c : cases) {
    set_runtime(c.json);
    EXPECT_TRUE(claim({{"a", "A"}}, 5, 1, 100, c.revision).empty()) << c.json;
    EXPECT_EQ(rows(), 0) << c.json;
  }
  // Without announcementRevision the stored announcement counts as revision 1.
  set_runtime(R"({"announcementEnabled":true,"announcementBody":"hi"})");
  EXPECT_EQ(claim({{"a", "A"}}, 5, 1, 100, 1), Names{"A"});
}

TEST_F(AnnouncementDeliveryTest, RevisionOutsideTheSignedRangeIsInvalidSchema) {
  auto claimed = claim_announcement_deliveries(database_, std::vector<AnnouncementSubject>{{"a", "A"}},
                                               5, 1, 100, std::uint64_t{1} << 63);
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(claimed.error().kind(), db::StoreErrorKind::InvalidSchema);
}

TEST_F(AnnouncementDeliveryTest, MissingRuntimeSectionIsStorageAndRecordsNothing) {
  db::Connection c = temp_.connect();
  db::testing::exec(c, "DELETE FROM app_settings WHERE section = 'open_nap_runtime'");
  auto claimed = claim_announcement_deliveries(database_, std::vector<AnnouncementSubject>{{"a", "A"}},
                                               5, 1, 100, 4);
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(claimed.error().kind(), db::StoreErrorKind::Storage);
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace korvane::announcements
