#include <gtest/gtest.h>

#include <limits>

#include "share_search_fixture.hpp"
#include "shares/search/share_command_replies.hpp"

namespace korvane::shares::search_reader_test {

using namespace search_test_support;
using protocol::SearchClause;
using protocol::SearchClauseKind;
using protocol::SearchOperator;

constexpr std::uint64_t kEverything = std::uint64_t{1} << 40;

SearchClause contains(std::string text) { return {.kind = SearchClauseKind::FilenameContains, .text = std::move(text)}; }
SearchClause excludes(std::string text) { return {.kind = SearchClauseKind::FilenameExcludes, .text = std::move(text)}; }
SearchClause type(std::string word) { return {.kind = SearchClauseKind::Type, .text = std::move(word)}; }
SearchClause compare(SearchClauseKind kind, SearchOperator op, std::uint64_t number) {
  return {.kind = kind, .op = op, .number = number};
}
SearchClause flag(SearchClauseKind kind) { return {.kind = kind}; }

TEST(SearchStatement, TheStatementOfTwoWords) {
  auto statement = build_search_statement("me", std::vector{contains("love"), contains("song")}, 0, 99, 10);
  ASSERT_TRUE(statement.has_value());
  EXPECT_EQ(statement->sql,
            share_schema_statements()->search_base() +
                " AND s.created_sequence>?3 AND s.media_class=0 AND NOT (s.bitrate IS ?4 AND s.frequency IS ?5) AND "
                "(s.filename LIKE ?6 ESCAPE '\\' OR s.filename LIKE ?7 ESCAPE '\\' OR s.filename LIKE ?8 ESCAPE '\\') "
                "AND (s.filename LIKE ?9 ESCAPE '\\' OR s.filename LIKE ?10 ESCAPE '\\' OR s.filename LIKE ?11 ESCAPE "
                "'\\') ORDER BY s.created_sequence LIMIT ?12");
  EXPECT_EQ(statement->parameters,
            (std::vector<SearchParameter>{std::int64_t{99}, SearchOwnerKey{"me"}, std::int64_t{0}, std::int64_t{24},
                                          std::int64_t{16000}, std::string("%love%"), std::string("%ｌｏｖｅ%"),
                                          std::string("%ＬＯＶＥ%"), std::string("%song%"), std::string("%ｓｏｎｇ%"),
                                          std::string("%ＳＯＮＧ%"), std::int64_t{10}}));
}

struct StatementCase {
  std::string name;
  std::vector<SearchClause> terms;
  std::string tail;  // after the cursor condition, before the order
  std::vector<SearchParameter> parameters;  // from ?4 up to the limit
};

TEST(SearchStatement, ClausesAndTheirParameters) {
  const std::string mp3 = " AND s.media_class=0 AND NOT (s.bitrate IS ?4 AND s.frequency IS ?5)";
  const std::vector<SearchParameter> marker = {std::int64_t{24}, std::int64_t{16000}};
  const std::vector<StatementCase> cases = {
      {"video", {type("video")}, " AND s.media_class=?4", {std::int64_t{2}}},
      {"app", {type("app")}, " AND s.media_class=?4", {std::int64_t{5}}},
      {"Application", {type("Application")}, " AND s.media_class=?4", {std::int64_t{5}}},
      {"mp3 as without a type", {type("mp3")}, mp3, marker},
      {"an unknown type searches every class", {type("invalid")}, "", {}},
      {"generic files", {flag(SearchClauseKind::WmaHint)},
       " AND (s.media_class<>0 OR (s.bitrate IS ?4 AND s.frequency IS ?5))", marker},
      {"at least", {compare(SearchClauseKind::Bitrate, SearchOperator::AtLeast, 128)}, mp3 + " AND s.bitrate>=?6",
       {std::int64_t{24}, std::int64_t{16000}, std::int64_t{128}}},
      {"equal and at most",
       {compare(SearchClauseKind::Frequency, SearchOperator::Equal, 44100),
        compare(SearchClauseKind::Size, SearchOperator::Best, 5),
        compare(SearchClauseKind::Duration, SearchOperator::AtLeast, 7)},
       mp3 + " AND s.frequency=?6 AND s.size<=?7 AND s.duration>=?8",
       {std::int64_t{24}, std::int64_t{16000}, std::int64_t{44100}, std::int64_t{5}, std::int64_t{7}}},
      {"no comparison adds nothing", {compare(SearchClauseKind::Bitrate, SearchOperator::None, 128)}, mp3, marker},
      {"kinds without SQL",
       {compare(SearchClauseKind::LineSpeed, SearchOperator::AtLeast, 3), flag(SearchClauseKind::LocalOnly),
        flag(SearchClauseKind::ShowQueue), {.kind = SearchClauseKind::MaxResults, .number = 4}},
       mp3, marker},
      {"an exclusion", {type("invalid"), excludes("_%")}, " AND NOT (s.filename LIKE ?4 ESCAPE '\\')",
       {std::string("%\\_\\%%")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto statement = build_search_statement("me", c.terms, 7, 99, 10);
    ASSERT_TRUE(statement.has_value());
    EXPECT_EQ(statement->sql, share_schema_statements()->search_base() + " AND s.created_sequence>?3" + c.tail +
                                  " ORDER BY s.created_sequence LIMIT ?" +
                                  std::to_string(4 + c.parameters.size()));
    std::vector<SearchParameter> expected = {std::int64_t{99}, SearchOwnerKey{"me"}, std::int64_t{7}};
    expected.insert(expected.end(), c.parameters.begin(), c.parameters.end());
    expected.push_back(std::int64_t{10});
    EXPECT_EQ(statement->parameters, expected);
  }
}

TEST(SearchStatement, ValuesOutOfRangeAndSearchesTooLarge) {
  const std::uint64_t too_large = std::uint64_t{1} << 63;
  const std::vector<std::pair<std::string, std::expected<SearchStatement, ShareError>>> cases = {
      {"convert-search-watermark", build_search_statement("me", std::vector{contains("x1")}, 0, too_large, 1)},
      {"convert-search-cursor", build_search_statement("me", std::vector{contains("x1")}, too_large, 1, 1)},
      {"convert-search-limit", build_search_statement("me", std::vector{contains("x1")}, 0, 1, too_large)},
      {"convert-search-comparison",
       build_search_statement("me", std::vector{compare(SearchClauseKind::Size, SearchOperator::Equal, too_large)}, 0, 1,
                              1)},
      {"check-search-keywords",
       build_search_statement("me", std::vector<SearchClause>(kSearchKeywordGroupLimit + 1, contains("ab")), 0, 1, 1)},
      {"check-search-keywords",
       build_search_statement("me", std::vector{excludes(std::string(kSearchKeywordCharacterLimit + 1, 'a'))}, 0, 1,
                              1)},
  };
  for (const auto& [stage, built] : cases) {
    SCOPED_TRACE(stage);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), ShareError::storage(stage, ShareStorageFailure::Transaction));
  }
}

class ShareSearchReader : public ShareSearchTest {
 protected:
  void SetUp() override {
    spool(session_of(1), "al",
          {mp3_file("Love Song.mp3", 1000, 128, 44100, 200), mp3_file("love ballad.mp3", 5000, 320, 48000, 300),
           mp3_file("Song of Rain.mp3", 300, 64, 22050, 100), mp3_file("generic love.wma", 200, 24, 16000, 50),
           typed_file("love movie.avi", 1, 70000), typed_file("love image.jpg", 2), mp3_file("ｌｏｖｅ full.mp3", 800),
           typed_file("love app.exe", 4), typed_file("love tune.ogg", 0)});
    spool(session_of(2), "bo", {mp3_file("LOVE live.mp3", 2000, 192, 44100, 250), mp3_file("ｶﾞｷﾞ.mp3"),
                                share_writer::AddShare{"love hidden.mp3", 10, Mp3Media{128, 44100, 1}, false}});
    // The searcher's own files, in two sessions; a second copy of one of bo's files.
    spool(session_of(3), "me", {mp3_file("love mine.mp3")});
    spool(session_of(4), "me", {mp3_file("love mine too.mp3")});
    spool(session_of(5), "bo", {mp3_file("LOVE live.mp3", 2000, 192, 44100, 250), mp3_file("Love Song.mp3")});
  }

  std::vector<std::string> search(const std::vector<SearchClause>& terms, std::uint64_t cursor = 0,
                                  std::uint64_t watermark = kEverything, std::uint64_t limit = 100) {
    auto page = search_shares(repository(), "me", terms, cursor, watermark, limit);
    EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().display());
    if (!page) return {};
    return names_of(page->rows);
  }
};

struct GrammarCase {
  std::string name;
  std::vector<SearchClause> terms;
  std::vector<std::string> found;
};

TEST_F(ShareSearchReader, EachClauseAndCombinations) {
  const std::vector<GrammarCase> cases = {
      {"a word finds MP3 files of other owners, once each",
       {contains("love")},
       {"Love Song.mp3", "love ballad.mp3", "ｌｏｖｅ full.mp3", "LOVE live.mp3", "Love Song.mp3"}},
      {"two words", {contains("love"), contains("song")}, {"Love Song.mp3", "Love Song.mp3"}},
      {"an exclusion", {contains("love"), excludes("ballad"), excludes("song")}, {"ｌｏｖｅ full.mp3", "LOVE live.mp3"}},
      {"an exclusion in full width", {contains("love"), excludes("ＦＵＬＬ")},
       {"Love Song.mp3", "love ballad.mp3", "LOVE live.mp3", "Love Song.mp3"}},
      {"half-width katakana finds its full-width form", {contains("ガギ")}, {"ｶﾞｷﾞ.mp3"}},
      {"video", {contains("love"), type("video")}, {"love movie.avi"}},
      {"image", {contains("love"), type("image")}, {"love image.jpg"}},
      {"application", {contains("love"), type("app")}, {"love app.exe"}},
      {"audio is not MP3", {contains("love"), type("audio")}, {"love tune.ogg"}},
      {"mp3", {contains("love"), type("mp3")},
       {"Love Song.mp3", "love ballad.mp3", "ｌｏｖｅ full.mp3", "LOVE live.mp3", "Love Song.mp3"}},
      {"an unknown type finds every class",
       {contains("love"), type("invalid")},
       {"Love Song.mp3", "love ballad.mp3", "generic love.wma", "love movie.avi", "love image.jpg", "ｌｏｖｅ full.mp3",
        "love app.exe", "love tune.ogg", "LOVE live.mp3", "Love Song.mp3"}},
      {"generic files", {contains("love"), flag(SearchClauseKind::WmaHint)},
       {"generic love.wma", "love movie.avi", "love image.jpg", "love app.exe", "love tune.ogg"}},
      {"bitrate at least", {contains("love"), compare(SearchClauseKind::Bitrate, SearchOperator::AtLeast, 192)},
       {"love ballad.mp3", "LOVE live.mp3"}},
      {"bitrate at most", {contains("song"), compare(SearchClauseKind::Bitrate, SearchOperator::Best, 128)},
       {"Love Song.mp3", "Song of Rain.mp3", "Love Song.mp3"}},
      {"frequency equal", {contains("love"), compare(SearchClauseKind::Frequency, SearchOperator::Equal, 48000)},
       {"love ballad.mp3"}},
      {"size at most", {contains("love"), compare(SearchClauseKind::Size, SearchOperator::Best, 1000)},
       {"Love Song.mp3", "ｌｏｖｅ full.mp3", "Love Song.mp3"}},
      {"duration and bitrate",
       {contains("love"), compare(SearchClauseKind::Duration, SearchOperator::AtLeast, 250),
        compare(SearchClauseKind::Bitrate, SearchOperator::Equal, 192)},
       {"LOVE live.mp3"}},
      {"line speed is not the reader's", {contains("rain"), compare(SearchClauseKind::LineSpeed, SearchOperator::AtLeast, 9)},
       {"Song of Rain.mp3"}},
      {"LIKE characters match themselves", {contains("%")}, {}},
      {"nothing", {contains("zzz")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search(c.terms), c.found);
  }
}

TEST_F(ShareSearchReader, PagesCursorsAndWatermark) {
  auto first = search_shares(repository(), "me", std::vector{contains("love")}, 0, kEverything, 2);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(names_of(first->rows), (std::vector<std::string>{"Love Song.mp3", "love ballad.mp3"}));
  ASSERT_TRUE(first->next_cursor.has_value());
  EXPECT_EQ(*first->next_cursor, first->rows.back().created_sequence);
  EXPECT_EQ(search({contains("love")}, *first->next_cursor, kEverything, 2),
            (std::vector<std::string>{"ｌｏｖｅ full.mp3", "LOVE live.mp3"}));
  // Files shared after the watermark are not found.
  EXPECT_EQ(search({contains("love")}, 0, first->rows.back().created_sequence), names_of(first->rows));
  auto empty = search_shares(repository(), "me", std::vector{contains("zzz")}, 0, kEverything, 5);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->next_cursor.has_value());
  EXPECT_TRUE(search({contains("love")}, 0, kEverything, 0).empty());
}

TEST_F(ShareSearchReader, APageHoldsAtMostTheBound) {
  std::vector<SpoolItem> many;
  for (std::uint64_t i = 0; i < kSearchPageRowLimit + 20; ++i) many.push_back(mp3_file("bulk " + std::to_string(i)));
  spool(session_of(9), "cy", std::move(many));
  auto page = search_shares(repository(), "me", std::vector{contains("bulk")}, 0, kEverything, 100000);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->rows.size(), kSearchPageRowLimit);
  auto rest = search_shares(repository(), "me", std::vector{contains("bulk")}, *page->next_cursor, kEverything, 100000);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->rows.size(), 20u);
  EXPECT_EQ(rest->rows.back().filename, "bulk " + std::to_string(kSearchPageRowLimit + 19));
  EXPECT_EQ(search_page_size(7), 7u);
  EXPECT_EQ(search_page_size(100000), kSearchPageRowLimit);
}

TEST_F(ShareSearchReader, RowsCarryTheirValues) {
  ShareRoot root{};
  root.fill(0x5A);
  set_root("Love Song.mp3", root, session_of(1));
  auto page = search_shares(repository(), "me", std::vector{contains("song"), type("invalid")}, 0, kEverything, 10);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->rows.size(), 3u);
  const SearchRow& song = page->rows[0];
  EXPECT_EQ(song.session, session_of(1));
  EXPECT_EQ(song.size, 1000u);
  EXPECT_EQ(song.media_class, 0);
  EXPECT_EQ(song.bitrate, 128u);
  EXPECT_EQ(song.frequency, 44100u);
  EXPECT_EQ(song.duration, 200u);
  EXPECT_EQ(song.root, root);
  EXPECT_FALSE(page->rows[1].root.has_value());
  auto movie = search_shares(repository(), "me", std::vector{contains("movie"), type("video")}, 0, kEverything, 10);
  ASSERT_TRUE(movie.has_value());
  ASSERT_EQ(movie->rows.size(), 1u);
  EXPECT_EQ(movie->rows[0].media_class, 2);
  EXPECT_FALSE(movie->rows[0].bitrate.has_value());
  EXPECT_FALSE(movie->rows[0].frequency.has_value());
  EXPECT_FALSE(movie->rows[0].duration.has_value());
}

TEST_F(ShareSearchReader, ARequestThatCannotRunFailsAloneAndMarksNothing) {
  const auto too_large = std::uint64_t{1} << 63;
  auto comparison = search_shares(repository(), "me",
                                  std::vector{contains("love"), compare(SearchClauseKind::Size, SearchOperator::Equal, too_large)},
                                  0, kEverything, 10);
  ASSERT_FALSE(comparison.has_value());
  EXPECT_EQ(comparison.error().stage, "convert-search-comparison");
  auto crowded = search_shares(repository(), "me", std::vector<SearchClause>(1000, contains("aa")), 0, kEverything, 10);
  ASSERT_FALSE(crowded.has_value());
  EXPECT_EQ(crowded.error().stage, "check-search-keywords");
  EXPECT_FALSE(search_shares(repository(), "me", std::vector{contains("x")}, 0, too_large, 10).has_value());
  EXPECT_FALSE(repository().health().failure().has_value());
  EXPECT_EQ(search({contains("rain")}), std::vector<std::string>{"Song of Rain.mp3"});
}

// A stored value the search cannot read fails the page and marks the storage.
class ShareSearchDamagedRow : public ShareSearchTest, public testing::WithParamInterface<std::string> {};

TEST_P(ShareSearchDamagedRow, FailsThePageWithReadSearchRows) {
  spool(session_of(1), "al", {mp3_file("love.mp3")});
  sql("PRAGMA ignore_check_constraints=1; " + GetParam());
  auto page = search_shares(repository(), "me", std::vector{contains("love")}, 0, kEverything, 10);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), ShareError::storage("read-search-rows", ShareStorageFailure::Transaction));
  EXPECT_EQ(repository().health().failure(), ShareStorageFailure::Transaction);
}

INSTANTIATE_TEST_SUITE_P(
    StoredValues, ShareSearchDamagedRow,
    testing::Values("UPDATE shares SET root=zeroblob(31)", "UPDATE share_sessions SET session_generation=zeroblob(7)",
                    "UPDATE share_sessions SET session_instance=zeroblob(15)", "UPDATE shares SET bitrate=4294967296",
                    "UPDATE shares SET size=-1"));

}  // namespace korvane::shares::search_reader_test
