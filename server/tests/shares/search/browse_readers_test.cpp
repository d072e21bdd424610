#include <gtest/gtest.h>

#include "share_search_fixture.hpp"
#include "shares/search/browse_readers.hpp"

namespace korvane::shares::browse_readers_test {

using namespace search_test_support;

// A visited row kept past its visit.
struct ReadRow {
  std::string filename;
  std::uint64_t size = 0;
  std::int64_t media_class = 0;
  std::optional<std::uint32_t> bitrate;
  std::optional<std::uint32_t> duration;
};

std::expected<std::vector<ReadRow>, ShareError> read_session_rows(const ShareRepository& repository,
                                                                      const SessionHandle& session) {
  std::vector<ReadRow> rows;
  auto visited = visit_session_shares(repository, session, [&rows](const BrowseRowView& row) {
    rows.push_back(ReadRow{std::string(row.filename), row.size, row.media_class, row.bitrate, row.duration});
    return true;
  });
  if (!visited) return std::unexpected(visited.error());
  return rows;
}

std::vector<std::string> browse_names(const std::vector<ReadRow>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.filename);
  return names;
}

ShareRoot root_of(std::uint8_t fill) {
  ShareRoot root{};
  root.fill(fill);
  return root;
}

class ShareBrowseReaders : public ShareSearchTest {
 protected:
  void SetUp() override {
    spool(session_of(1), "al",
          {mp3_file("a.mp3", 10, 128, 44100, 60), typed_file("b.avi", 1, 20),
           share_writer::AddShare{"hidden.mp3", 5, Mp3Media{1, 2, 3}, false}});
    spool(session_of(2), "al", {mp3_file("a.mp3"), mp3_file("c.mp3")});
    spool(session_of(3), "bo", {mp3_file("x.mp3"), mp3_file("y.mp3")});
    spool(session_of(4), "me", {mp3_file("mine.mp3")});
  }
};

TEST_F(ShareBrowseReaders, BrowseListsTheSessionsVisibleFiles) {
  auto first = read_session_rows(repository(), session_of(1));
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(browse_names(*first), (std::vector<std::string>{"a.mp3", "b.avi"}));
  EXPECT_EQ((*first)[0].size, 10u);
  EXPECT_EQ((*first)[0].bitrate, 128u);
  EXPECT_EQ((*first)[0].duration, 60u);
  EXPECT_EQ((*first)[1].media_class, 2);
  EXPECT_FALSE((*first)[1].bitrate.has_value());
  // The second session's copy of a.mp3 is a duplicate of the first's.
  auto second = read_session_rows(repository(), session_of(2));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(browse_names(*second), std::vector<std::string>{"c.mp3"});
  // A visit that answers false ends the reading after that row.
  std::vector<std::string> seen;
  ASSERT_TRUE(visit_session_shares(repository(), session_of(1), [&seen](const BrowseRowView& row) {
                seen.emplace_back(row.filename);
                return false;
              }).has_value());
  EXPECT_EQ(seen, std::vector<std::string>{"a.mp3"});
  for (const auto& missing : {session_of(1, 2), session_of(77)}) {
    auto none = read_session_rows(repository(), missing);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
  }
}

TEST_F(ShareBrowseReaders, FindRootReturnsTheVisibleCopyOnce) {
  // The root is recorded on the duplicate copy only; the visible copy carries it.
  set_root("a.mp3", root_of(1), session_of(2));
  set_root("x.mp3", root_of(2), session_of(3));
  set_root("mine.mp3", root_of(3), session_of(4));
  auto found = find_shares_by_root(repository(), "me", root_of(1), 0, 10);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(names_of(found->rows), std::vector<std::string>{"a.mp3"});
  EXPECT_EQ(found->rows[0].session, session_of(1));
  EXPECT_EQ(found->rows[0].root, root_of(1));
  // The asker's own root finds nothing; another asker finds it.
  auto own = find_shares_by_root(repository(), "me", root_of(3), 0, 10);
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->rows.empty());
  EXPECT_FALSE(own->next_cursor.has_value());
  auto other = find_shares_by_root(repository(), "al", root_of(3), 0, 10);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(names_of(other->rows), std::vector<std::string>{"mine.mp3"});
  // A full page has a next cursor; the page after it is empty.
  set_root("y.mp3", root_of(2), session_of(3));
  auto page = find_shares_by_root(repository(), "me", root_of(2), 0, 1);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(names_of(page->rows), std::vector<std::string>{"x.mp3"});
  ASSERT_TRUE(page->next_cursor.has_value());
  auto next = find_shares_by_root(repository(), "me", root_of(2), *page->next_cursor, 1);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(names_of(next->rows), std::vector<std::string>{"y.mp3"});
  auto after = find_shares_by_root(repository(), "me", root_of(2), *next->next_cursor, 1);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->rows.empty());
}

TEST_F(ShareBrowseReaders, FindRootArgumentsOutOfRange) {
  const auto too_large = std::uint64_t{1} << 63;
  auto cursor = find_shares_by_root(repository(), "me", root_of(1), too_large, 1);
  ASSERT_FALSE(cursor.has_value());
  EXPECT_EQ(cursor.error().stage, "convert-find-cursor");
  auto limit = find_shares_by_root(repository(), "me", root_of(1), 0, too_large);
  ASSERT_FALSE(limit.has_value());
  EXPECT_EQ(limit.error().stage, "convert-find-limit");
}

TEST_F(ShareBrowseReaders, HolderRootComesFromTheLowestSessionKey) {
  auto none = read_holder_root(repository(), "al", "a.mp3");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  set_root("a.mp3", root_of(9), session_of(2));
  auto one = read_holder_root(repository(), "al", "a.mp3");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, root_of(9));
  set_root("a.mp3", root_of(8), session_of(1));
  EXPECT_EQ(*read_holder_root(repository(), "al", "a.mp3"), root_of(8));
  EXPECT_FALSE(read_holder_root(repository(), "bo", "a.mp3")->has_value());
}

TEST_F(ShareBrowseReaders, DamagedValuesFailAndMarkTheStorage) {
  sql("PRAGMA ignore_check_constraints=1; UPDATE shares SET root=zeroblob(31) WHERE filename='c.mp3'");
  auto root = read_holder_root(repository(), "al", "c.mp3");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error(), ShareError::storage("convert-holder-root", ShareStorageFailure::Transaction));
  EXPECT_EQ(repository().health().failure(), ShareStorageFailure::Transaction);
  auto refused = read_session_rows(repository(), session_of(3));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, "ensure-share-storage-healthy");
}

TEST_F(ShareBrowseReaders, ABrowseRowOutOfRangeFailsTheRead) {
  sql("PRAGMA ignore_check_constraints=1; UPDATE shares SET duration=4294967296 WHERE filename='x.mp3'");
  auto browsed = read_session_rows(repository(), session_of(3));
  ASSERT_FALSE(browsed.has_value());
  EXPECT_EQ(browsed.error(), ShareError::storage("read-browse", ShareStorageFailure::Transaction));
}

}  // namespace korvane::shares::browse_readers_test
