#include <fmt/format.h>

#include "share_writer_fixture.hpp"
#include "shares/repository/share_keyword_index.hpp"

namespace korvane::share_writer::keyword_index_test {

using namespace test_support;

// A search of FILENAME CONTAINS groups as the search reader states it: the base, the cursor, one
// OR group of LIKE patterns per group, the page. Parameters: ?1 watermark, ?2 owner, ?3 cursor,
// the patterns, then the limit.
struct KeywordSearch {
  std::string sql;
  std::vector<std::string> patterns;
  std::size_t limit_parameter = 0;
};

std::string keyword_like_pattern(std::string_view spelling) {
  std::string pattern = "%";
  for (char c : spelling) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

KeywordSearch keyword_exact_search(const std::vector<shares::KeywordSpellings>& groups) {
  KeywordSearch search;
  search.sql = shares::share_schema_statements()->search_base() + " AND s.created_sequence>?3";
  for (const auto& group : groups) {
    std::string conditions;
    for (const auto& spelling : group) {
      search.patterns.push_back(keyword_like_pattern(spelling));
      if (!conditions.empty()) conditions += " OR ";
      conditions += fmt::format("s.filename LIKE ?{} ESCAPE '\\'", 3 + search.patterns.size());
    }
    search.sql += " AND (" + conditions + ")";
  }
  search.limit_parameter = 4 + search.patterns.size();
  search.sql += fmt::format(" ORDER BY s.created_sequence LIMIT ?{}", search.limit_parameter);
  return search;
}

class ShareKeywordIndex : public ShareWriterTest {
 protected:
  // Every matching file name, page by page (pages of two, so the cursor bound is crossed).
  std::vector<std::string> search(const KeywordSearch& search, const std::string& sql,
                                  const std::optional<std::string>& match) {
    static const std::uint8_t kSearcher[] = {'m', 'e'};
    std::vector<std::string> names;
    std::int64_t cursor = 0;
    for (;;) {
      std::vector<db::SqlValue> values{std::int64_t{1} << 40, db::BlobView{kSearcher}, cursor};
      for (const auto& pattern : search.patterns) values.emplace_back(pattern);
      values.emplace_back(std::int64_t{2});
      if (match) values.emplace_back(*match);
      auto stmt = connection().statement(sql);
      EXPECT_TRUE(stmt.has_value()) << sql;
      if (!stmt) return names;
      EXPECT_TRUE(db::detail::bind_values(connection(), stmt->get(), values).has_value());
      std::size_t page = 0;
      for (;;) {
        auto has_row = db::detail::step(connection(), stmt->get());
        EXPECT_TRUE(has_row.has_value()) << (has_row ? "" : has_row.error().to_string());
        if (!has_row || !*has_row) break;
        db::Row row(stmt->get());
        cursor = *row.integer(0);
        names.push_back(*row.text(3));
        ++page;
      }
      if (page < 2) return names;
    }
  }

  // The exact search and, when the groups narrow, the narrowed one; both must give the same names.
  std::vector<std::string> expect_same_results(const std::vector<shares::KeywordSpellings>& groups,
                                               bool expect_narrowed) {
    auto exact = keyword_exact_search(groups);
    auto plain = search(exact, exact.sql, std::nullopt);
    auto match = shares::share_keyword_match(groups);
    EXPECT_EQ(match.has_value(), expect_narrowed);
    if (!match) return plain;
    auto narrowed = shares::narrow_share_search(*shares::share_schema_statements(), exact.sql,
                                                exact.limit_parameter + 1);
    EXPECT_TRUE(narrowed.has_value());
    if (!narrowed) return plain;
    EXPECT_EQ(search(exact, *narrowed, match), plain);
    return plain;
  }

  void expect_index_intact() {
    auto checked = db::execute_statement(connection(),
                                         "INSERT INTO share_keywords (share_keywords) VALUES ('integrity-check')");
    EXPECT_TRUE(checked.has_value()) << (checked ? "" : checked.error().to_string());
  }

  std::int64_t rows_named(const std::string& name) {
    return *db::query_single_row(connection(), "SELECT COUNT(*) FROM shares WHERE filename=?1", {name},
                                 db::read_integer_column);
  }
};

struct NarrowingCase {
  std::string name;
  std::vector<shares::KeywordSpellings> groups;
  bool narrowed;
  std::vector<std::string> found;
};

TEST_F(ShareKeywordIndex, NarrowedSearchesFindWhatTheExactOnesFind) {
  spool(session_of(1), "al",
        {add("Love Song.mp3"), add("LOVE.mp3"), add("glove box.mp3"), add("ｌｏｖｅ ｓｏｎｇ.mp3"),
         add("ＬＯＶＥ.mp3"), add("lo ve.mp3"), add("ガギグ.mp3"), add("ｶﾞｷﾞｸﾞ.mp3"), add("say \"hi\" now.mp3"),
         add("a_b.mp3"), add("axb.mp3"), add("ab.mp3"), add(std::string(300, 'q') + ".mp3")});
  spool(session_of(2), "bo", {add("Lovely.mp3"), add("歌のLOVEソング.mp3"), add("abc.mp3"), add("ＡＢＣ.mp3")});
  // The searcher's own file is left out by the exact filter, narrowed or not.
  spool(session_of(3), "me", {add("love me.mp3")});
  spool(session_of(4), "cy", {add("bcabc.mp3")});
  // The index reads full-width digits and Latin letters as ASCII; the exact filter does not.
  spool(session_of(5), "dy",
        {add("zep12.mp3"), add("ｚｅｐ１２.mp3"), add("xＡbc.mp3"), add("\xef\xbc\xa1\x80" "bc.mp3")});

  const std::vector<NarrowingCase> cases = {
      {"ASCII and both full-width spellings, any case",
       {{"love", "ｌｏｖｅ", "ＬＯＶＥ"}},
       true,
       {"Love Song.mp3", "LOVE.mp3", "glove box.mp3", "ｌｏｖｅ ｓｏｎｇ.mp3", "ＬＯＶＥ.mp3", "Lovely.mp3",
        "歌のLOVEソング.mp3"}},
      {"two groups", {{"love", "ｌｏｖｅ", "ＬＯＶＥ"}, {"song", "ｓｏｎｇ", "ＳＯＮＧ"}}, true,
       {"Love Song.mp3", "ｌｏｖｅ ｓｏｎｇ.mp3"}},
      {"full-width letters are not ASCII letters", {{"ＡＢＣ"}}, true, {"ＡＢＣ.mp3"}},
      {"ASCII letters in any case", {{"ABC", "ａｂｃ", "ＡＢＣ"}}, true, {"abc.mp3", "ＡＢＣ.mp3", "bcabc.mp3"}},
      {"full-width digits and letters", {{"zep12", "ｚｅｐ１２", "ＺＥＰ１２"}}, true, {"zep12.mp3", "ｚｅｐ１２.mp3"}},
      {"an ASCII spelling does not find its full-width form", {{"zep12"}}, true, {"zep12.mp3"}},
      {"a full-width spelling does not find its ASCII form", {{"ｚｅｐ１２"}}, true, {"ｚｅｐ１２.mp3"}},
      {"katakana in both widths", {{"ガギグ", "ｶﾞｷﾞｸﾞ"}}, true, {"ガギグ.mp3", "ｶﾞｷﾞｸﾞ.mp3"}},
      {"a two-character spelling leaves its group out", {{"ｶﾞｷﾞ", "ガギ"}}, false,
       {"ガギグ.mp3", "ｶﾞｷﾞｸﾞ.mp3"}},
      {"keywords of one and two characters", {{"ab", "ａｂ", "ＡＢ"}, {"a"}}, false,
       {"ab.mp3", "abc.mp3", "bcabc.mp3"}},
      {"a short group beside one that narrows", {{"ab", "ａｂ", "ＡＢ"}, {"mp3", "ｍｐ３", "ＭＰ３"}}, true,
       {"ab.mp3", "abc.mp3", "ＡＢＣ.mp3", "bcabc.mp3"}},
      {"LIKE characters are matched as themselves", {{"a_b"}}, true, {"a_b.mp3"}},
      {"a double quote", {{"\"hi\""}}, true, {"say \"hi\" now.mp3"}},
      {"a spelling longer than the pieces used", {{std::string(290, 'q')}}, true,
       {std::string(300, 'q') + ".mp3"}},
      {"no match", {{"zzqq", "ｚｚｑｑ", "ＺＺＱＱ"}}, true, {}},
      {"every piece present, the spelling not", {{"abcab"}}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expect_same_results(c.groups, c.narrowed), c.found);
  }
  expect_index_intact();
}

TEST_F(ShareKeywordIndex, RemovedRowsLeaveTheIndexAndNamesComeBack) {
  const std::vector<shares::KeywordSpellings> love = {{"love"}};
  spool(session_of(1), "al", {add("love 1.mp3"), add("love 2.mp3"), add("love 3.mp3")});
  spool(session_of(2), "bo", {add("love 4.mp3")});
  spool(session_of(1), "al", {remove("love 2.mp3"), add("love 1.mp3", 7)});
  EXPECT_EQ(expect_same_results(love, true), (std::vector<std::string>{"love 1.mp3", "love 3.mp3", "love 4.mp3"}));
  spool(session_of(1), "al", {remove_all(), add("love 2.mp3")});
  EXPECT_EQ(expect_same_results(love, true), (std::vector<std::string>{"love 4.mp3", "love 2.mp3"}));
  ASSERT_TRUE(run(EndSession{session_of(2), "bo"}).has_value());
  EXPECT_EQ(expect_same_results(love, true), (std::vector<std::string>{"love 2.mp3"}));
  spool(session_of(2, 2), "bo", {add("love 4.mp3")});
  EXPECT_EQ(expect_same_results(love, true), (std::vector<std::string>{"love 2.mp3", "love 4.mp3"}));
  expect_index_intact();
}

TEST_F(ShareKeywordIndex, ANewSessionsChunkThatRepeatsNamesKeepsOneRowEach) {
  spool(session_of(1), "al",
        {add("x", 10), add("y", 1), add("x", 15), remove("y"), add("y", 2), add("x", 7), remove("z")});
  EXPECT_EQ(rows_named("x"), 1);
  EXPECT_EQ(rows_named("y"), 1);
  EXPECT_EQ(counts(session_of(1)), (CountRow{2, 9, 0, 0}));
  expect_index_intact();
}

// The index keeps the entries of a batch in memory until the batch commits and then writes them
// as one segment, unless a statement of the batch opens a statement journal (as one with
// RETURNING does), which makes it write them out early as a segment of their own. Every new
// segment is merged again later, so the commands of an ingest batch must never do that.
struct OneSegmentCase {
  std::string what;
  std::optional<std::uint64_t> per_user_cap;
  // Owner of each session, in the order the sessions are applied.
  std::vector<std::string> owners;
};

TEST_F(ShareKeywordIndex, ABatchOfSessionsChunksIsIndexedAsOneSegment) {
  const std::vector<OneSegmentCase> cases = {
      {"sessions of different owners", std::nullopt, {"al", "bo", "cy"}},
      {"the admission creates the session rows under a per-user cap", 100, {"al", "bo", "cy"}},
      {"an owner's second session holds duplicates", std::nullopt, {"al", "al", "bo"}},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const auto& c = cases[index];
    SCOPED_TRACE(c.what);
    ApplyInputs inputs;
    inputs.limits.per_user_cap = c.per_user_cap;
    SessionFileCounts committed;
    inputs.committed_counts = &committed;
    ASSERT_TRUE(db::execute_batch(connection(), "BEGIN IMMEDIATE").has_value());
    for (std::size_t s = 0; s < c.owners.size(); ++s) {
      auto session = session_of(static_cast<std::uint8_t>(10 * index + s + 1));
      std::vector<SpoolItem> items;
      for (int file = 0; file < 3; ++file) items.push_back(add(fmt::format("case {} song {}.mp3", index, file)));
      auto chunk = chunk_of(std::move(items));
      auto admitted = apply_share_command(connection(), AdmitShares{session, c.owners[s], chunk}, inputs);
      ASSERT_TRUE(admitted.has_value()) << admitted.error().display();
      auto applied = apply_share_command(connection(), ApplyShares{session, c.owners[s], chunk, 0, 3}, inputs);
      ASSERT_TRUE(applied.has_value()) << applied.error().display();
    }
    ASSERT_TRUE(db::execute_batch(connection(), "COMMIT").has_value());
    // One more segment per case: the batch's.
    auto segments = db::query_single_row(connection(), "SELECT COUNT(DISTINCT segid) FROM share_keywords_idx", {},
                                         db::read_integer_column);
    ASSERT_TRUE(segments.has_value());
    EXPECT_EQ(*segments, static_cast<std::int64_t>(index + 1));
  }
  expect_same_results({{"song"}}, true);
  expect_index_intact();
}

TEST_F(ShareKeywordIndex, TheNarrowedSearchIsReadInOrderFromTheIndex) {
  auto exact = keyword_exact_search({{"love", "ｌｏｖｅ"}});
  auto narrowed = shares::narrow_share_search(*shares::share_schema_statements(), exact.sql, 7);
  ASSERT_TRUE(narrowed.has_value());
  EXPECT_TRUE(narrowed->ends_with(" ORDER BY k.rowid LIMIT ?6")) << *narrowed;
  // The plan's steps, read without binding the parameters.
  auto stmt = db::prepare_single_statement(connection(), "EXPLAIN QUERY PLAN " + *narrowed);
  ASSERT_TRUE(stmt.has_value());
  std::vector<std::string> plan;
  while (*db::detail::step(connection(), stmt->get())) plan.push_back(*db::Row(stmt->get()).text(3));
  ASSERT_FALSE(plan.empty());
  // The index drives the join in row order, so a page ends as soon as it is full.
  EXPECT_TRUE(plan.front().starts_with("SCAN k VIRTUAL TABLE")) << plan.front();
  for (const auto& step : plan) EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
}

TEST_F(ShareKeywordIndex, OnlyAnExactSearchStatementIsNarrowed) {
  const auto& schema = *shares::share_schema_statements();
  const std::string base = schema.search_base();
  for (const std::string& statement :
       {std::string("SELECT 1"), base, base + " ORDER BY s.created_sequence LIMIT ?", base + " ORDER BY s.created_sequence LIMIT ?4x",
        schema.browse_session() + " ORDER BY s.created_sequence LIMIT ?3"}) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(shares::narrow_share_search(schema, statement, 5), std::nullopt);
  }
}

TEST_F(ShareKeywordIndex, SpellingsThatDifferOnlyInLetterCaseOrWidthAreLookedUpOnce) {
  struct FoldCase {
    shares::KeywordSpellings group;
    std::size_t alternatives;
  };
  const std::vector<FoldCase> cases = {
      {{"zephyr", "ｚｅｐｈｙｒ", "ＺＥＰＨＹＲ"}, 1},
      {{"ZEPHYR", "zephyr"}, 1},
      {{"ガギグ", "ｶﾞｷﾞｸﾞ"}, 2},
      {{"ｚｅｐ１２", "ＺＥＰ１２", "zep12"}, 1},
  };
  for (const auto& [group, alternatives] : cases) {
    SCOPED_TRACE(group.front());
    const std::vector<shares::KeywordSpellings> groups{group};
    auto match = shares::share_keyword_match(groups);
    ASSERT_TRUE(match.has_value());
    std::size_t ors = 0;
    for (std::size_t at = match->find(") OR ("); at != std::string::npos; at = match->find(") OR (", at + 1)) ++ors;
    EXPECT_EQ(ors + 1, alternatives) << *match;
  }
  // The index folds the case and width the lookup dropped: a name in either full-width case is
  // still found.
  spool(session_of(1), "al", {add("ＺＥＰＨＹＲ.mp3"), add("ｚｅｐｈｙｒ.mp3"), add("ＺｅＰｈＹｒ.mp3"), add("zephyr.mp3")});
  EXPECT_EQ(expect_same_results({{"zephyr", "ｚｅｐｈｙｒ", "ＺＥＰＨＹＲ"}}, true).size(), 3u);
}

}  // namespace korvane::share_writer::keyword_index_test
