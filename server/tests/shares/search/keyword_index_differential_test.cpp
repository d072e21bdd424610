#include <gtest/gtest.h>

#include <random>

#include "share_search_fixture.hpp"
#include "shares/repository/share_keyword_index.hpp"
#include "shares/search/search_word_variants.hpp"
#include "shares/search/share_command_replies.hpp"
#include "utf8.hpp"

namespace korvane::shares::keyword_differential_test {

using namespace search_test_support;
using protocol::SearchClause;
using protocol::SearchClauseKind;

const std::vector<std::string> kNamePieces = {
    "love", "Love", "LOVE", "ｌｏｖｅ", "ＬＯＶＥ", "song", "ｓｏｎｇ", "Song", "ラブ", "ﾗﾌﾞ", "ソング", "ｿﾝｸﾞ", "ガギグ",
    "ｶﾞｷﾞｸﾞ", "歌", "歌手", "mix", "remix", "live", "a_b", "x%y", "abc", "bca", "cab", "the", "of", "2024", "２０２４",
    "ab", "q", "パパ", "ﾊﾟﾊﾟ", "ヴォ", "ｳﾞｫ"};
const std::vector<std::string> kSeparators = {" ", "-", "_", ".", "、", "(", ")", "", "　", "~"};
const std::vector<std::string> kTypeWords = {"video", "audio", "mp3", "invalid", "image", "app"};

class KeywordIndexDifferential : public ShareSearchTest {
 protected:
  std::mt19937 random_{20261217};

  std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }
  const std::string& pick_of(const std::vector<std::string>& list) { return list[pick(list.size())]; }

  std::string random_file_name() {
    std::string name;
    const std::size_t pieces = 1 + pick(4);
    for (std::size_t i = 0; i < pieces; ++i) {
      if (i != 0) name += pick_of(kSeparators);
      name += pick_of(kNamePieces);
    }
    return name;
  }

  SpoolItem random_file() {
    std::string name = random_file_name();
    switch (pick(6)) {
      case 0:
        return typed_file(name + ".avi", 1, 1 + static_cast<std::int64_t>(pick(5000)));
      case 1:
        return typed_file(name + ".ogg", 0);
      case 2:
        return mp3_file(name + ".wma", 100, 24, 16000, 10);
      default:
        return mp3_file(name + ".mp3", 1 + static_cast<std::int64_t>(pick(5000)),
                        static_cast<std::uint32_t>(64 * (1 + pick(5))));
    }
  }

  // Some characters of a piece, as a user might type part of a word.
  std::string random_fragment() {
    const std::string& piece = pick_of(kNamePieces);
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < piece.size();) {
      starts.push_back(pos);
      (void)encoding::next_code_point(piece, pos);
    }
    starts.push_back(piece.size());
    const std::size_t characters = starts.size() - 1;
    const std::size_t from = pick(characters);
    const std::size_t to = from + 1 + pick(characters - from);
    return piece.substr(starts[from], starts[to] - starts[from]);
  }

  std::string random_word() {
    switch (pick(3)) {
      case 0:
        return random_fragment();
      case 1:
        return pick_of(kNamePieces) + " " + pick_of(kNamePieces);
      default:
        return pick_of(kNamePieces);
    }
  }

  std::vector<SearchClause> random_terms() {
    std::vector<SearchClause> terms;
    const std::size_t words = 1 + pick(3);
    for (std::size_t i = 0; i < words; ++i) {
      terms.push_back({.kind = SearchClauseKind::FilenameContains, .text = random_word()});
    }
    if (pick(10) < 3) terms.push_back({.kind = SearchClauseKind::FilenameExcludes, .text = random_word()});
    if (pick(10) < 2) terms.push_back({.kind = SearchClauseKind::Type, .text = pick_of(kTypeWords)});
    if (pick(10) < 1) terms.push_back({.kind = SearchClauseKind::WmaHint});
    if (pick(10) < 2) {
      terms.push_back({.kind = SearchClauseKind::Bitrate,
                       .op = static_cast<protocol::SearchOperator>(pick(4)),
                       .number = 64 * (1 + pick(5))});
    }
    return terms;
  }

  // The search's own statement, in one unbounded read on the writer connection.
  std::vector<SearchRow> exact_rows(const std::string& owner, const std::vector<SearchClause>& terms,
                                    std::uint64_t watermark) {
    auto statement = build_search_statement(owner, terms, 0, watermark, std::uint64_t{1} << 40);
    EXPECT_TRUE(statement.has_value());
    if (!statement) return {};
    std::vector<db::SqlValue> values;
    for (const auto& parameter : statement->parameters) {
      if (const auto* integer = std::get_if<std::int64_t>(&parameter)) {
        values.emplace_back(*integer);
      } else if (const auto* text = std::get_if<std::string>(&parameter)) {
        values.emplace_back(*text);
      } else {
        const auto& key = std::get<SearchOwnerKey>(parameter).bytes;
        values.emplace_back(db::BlobView{std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size())});
      }
    }
    std::vector<SearchRow> rows;
    auto stmt = connection().statement(statement->sql);
    EXPECT_TRUE(stmt.has_value());
    if (!stmt) return rows;
    db::detail::ResetOnExit reset(stmt->get());
    EXPECT_TRUE(db::detail::bind_values(connection(), stmt->get(), values).has_value());
    for (;;) {
      auto has_row = db::detail::step(connection(), stmt->get());
      EXPECT_TRUE(has_row.has_value());
      if (!has_row || !*has_row) break;
      db::Row row(stmt->get());
      SearchRow out;
      out.created_sequence = static_cast<std::uint64_t>(*row.integer(0));
      out.filename = *row.text(3);
      rows.push_back(std::move(out));
    }
    return rows;
  }

  // The reader with the keyword index, page after page of a random size.
  std::vector<SearchRow> paged_rows(const std::string& owner, const std::vector<SearchClause>& terms,
                                    std::uint64_t watermark) {
    std::vector<SearchRow> rows;
    std::uint64_t cursor = 0;
    for (;;) {
      const std::uint64_t limit = 1 + pick(40);
      auto page = search_shares(repository(), owner, terms, cursor, watermark, limit);
      EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().display());
      if (!page) return rows;
      for (auto& row : page->rows) rows.push_back(std::move(row));
      if (page->rows.size() < search_page_size(limit) || !page->next_cursor) return rows;
      cursor = *page->next_cursor;
    }
  }
};

std::vector<std::pair<std::uint64_t, std::string>> sequence_and_names(const std::vector<SearchRow>& rows) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const auto& row : rows) out.emplace_back(row.created_sequence, row.filename);
  return out;
}

TEST_F(KeywordIndexDifferential, TheIndexedPathFindsExactlyWhatTheSearchStatementFinds) {
  const std::vector<std::string> owners = {"al", "bo", "cy", "di", "ed", "fa", "gu", "ha", "io", "ju"};
  std::uint64_t files = 0;
  for (std::uint8_t session = 1; session <= 24; ++session) {
    std::vector<SpoolItem> items;
    const std::size_t count = 20 + pick(80);
    for (std::size_t i = 0; i < count; ++i) items.push_back(random_file());
    files += count;
    spool(session_of(session), owners[session % owners.size()], std::move(items));
  }

  std::size_t narrowed = 0;
  std::size_t with_rows = 0;
  for (int query = 0; query < 300; ++query) {
    auto expanded = expand_search_keywords(protocol::SearchRequest{random_terms()});
    ASSERT_TRUE(expanded.has_value());
    const auto& terms = std::get<protocol::SearchRequest>(expanded->command).clauses;
    const std::string& owner = pick_of(owners);
    const std::uint64_t watermark = pick(2) == 0 ? files + 10 : 1 + pick(files);
    std::vector<KeywordSpellings> groups;
    for (const auto& term : terms) {
      if (term.kind == SearchClauseKind::FilenameContains) groups.push_back(search_word_variants(term.text));
    }
    if (share_keyword_match(groups)) ++narrowed;
    const auto exact = exact_rows(owner, terms, watermark);
    if (!exact.empty()) ++with_rows;
    SCOPED_TRACE(summarize_search_terms(terms) + " owner " + owner);
    ASSERT_EQ(sequence_and_names(paged_rows(owner, terms, watermark)), sequence_and_names(exact));
  }
  // The comparison is only worth something when the index drives many of the searches and they find rows.
  EXPECT_GT(narrowed, 100u);
  EXPECT_GT(with_rows, 100u);
}

// The name filter's "no" is exact: a search it answers without a read finds no row in the
// database either, also after files were removed (their pieces stay marked).
TEST_F(KeywordIndexDifferential, TheNameFilterSaysNoOnlyWhenTheSearchStatementFindsNothing) {
  const std::vector<std::string> absent = {"zzz", "ｚｚｚ", "lovx", "ソンク", "歌姫", "qqqq", "remiy", "2025"};
  for (std::uint8_t session = 1; session <= 12; ++session) {
    std::vector<SpoolItem> items;
    const std::size_t count = 20 + pick(60);
    for (std::size_t i = 0; i < count; ++i) items.push_back(random_file());
    if (session % 3 == 0) items.push_back(mp3_file("gone " + pick_of(absent) + ".mp3"));
    spool(session_of(session), "u" + std::to_string(session), std::move(items));
    if (session % 3 == 0) spool(session_of(session), "u" + std::to_string(session), {share_writer::RemoveAllShares{}});
  }
  ASSERT_TRUE(repository().name_filter().complete());
  std::size_t answered = 0;
  for (int query = 0; query < 300; ++query) {
    std::vector<SearchClause> raw = random_terms();
    if (pick(2) == 0) raw.push_back({.kind = SearchClauseKind::FilenameContains, .text = pick_of(absent)});
    auto expanded = expand_search_keywords(protocol::SearchRequest{raw});
    ASSERT_TRUE(expanded.has_value());
    const auto& terms = std::get<protocol::SearchRequest>(expanded->command).clauses;
    std::vector<KeywordSpellings> groups;
    for (const auto& term : terms) {
      if (term.kind == SearchClauseKind::FilenameContains) groups.push_back(search_word_variants(term.text));
    }
    if (repository().name_filter().may_match(groups)) continue;
    ++answered;
    SCOPED_TRACE(summarize_search_terms(terms));
    EXPECT_TRUE(exact_rows("nobody", terms, std::uint64_t{1} << 40).empty());
  }
  // Worth something only when the filter answers many searches.
  EXPECT_GT(answered, 20u);
}

}  // namespace korvane::shares::keyword_differential_test
