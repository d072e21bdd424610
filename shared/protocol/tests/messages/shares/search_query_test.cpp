#include "messages/shares/search_query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::protocol {
namespace {

using K = SearchClauseKind;
using Op = SearchOperator;

SearchClause contains(std::string text, std::size_t position = 0) {
  return {.kind = K::FilenameContains, .position = position, .text = std::move(text)};
}
SearchClause compare(K kind, std::size_t position, Op op, std::uint64_t number) {
  return {.kind = kind, .position = position, .op = op, .number = number};
}
SearchClause type(std::size_t position, std::string word) {
  return {.kind = K::Type, .position = position, .text = std::move(word)};
}
SearchClause flag(K kind, std::size_t position) { return {.kind = kind, .position = position}; }

struct SearchQueryCase {
  std::string payload;
  std::vector<SearchClause> clauses;
};

TEST(ParseSearchQuery, ParsesClausesInTokenOrder) {
  const std::vector<SearchQueryCase> cases = {
      {"FILENAME CONTAINS abc", {contains("abc")}},
      {"filename contains abc", {contains("abc")}},
      {"  FILENAME   CONTAINS \"a b\"  ", {contains("a b")}},
      {"FILENAME CONTAINS abc BITRATE LEAST 128 MAX_RESULTS 50",
       {contains("abc"), compare(K::Bitrate, 3, Op::AtLeast, 128),
        {.kind = K::MaxResults, .position = 6, .number = 50}}},
      {"FILENAME CONTAINS abc BITRATE AT_LEAST 128",
       {contains("abc"), compare(K::Bitrate, 3, Op::AtLeast, 128)}},
      {"FILENAME CONTAINS abc SIZE BEST_EQUAL 10 FREQ x 44100",
       {contains("abc"), compare(K::Size, 3, Op::Best, 10),
        compare(K::Frequency, 6, Op::None, 44100)}},
      // A repeated comparison replaces the earlier one and takes the new position; SIZE and
      // FILESIZE are one clause.
      {"BITRATE EQUAL 64 FILENAME CONTAINS abc SIZE LEAST 1 BITRATE EQUAL 96 FILESIZE EQUAL 2",
       {contains("abc", 3), compare(K::Bitrate, 9, Op::Equal, 96),
        compare(K::Size, 12, Op::Equal, 2)}},
      {"FILENAME CONTAINS abc BITRATE EQUAL 24 FREQ EQUAL 16000",
       {contains("abc"), flag(K::WmaHint, 3)}},
      {"DURATION LEAST 60 FILENAME CONTAINS abc FREQ EQUAL 16000 BITRATE EQUAL 24",
       {contains("abc", 3), flag(K::WmaHint, 9)}},
      {"FILENAME CONTAINS abc TYPE audio/mpeg", {contains("abc"), type(3, "audio")}},
      {"FILENAME CONTAINS abc TYPE foo", {contains("abc"), type(3, "invalid")}},
      {"FILENAME CONTAINS abc TYPE vcd", {contains("abc"), type(3, "cd")}},
      {"FILENAME CONTAINS abc TYPE MP3 TYPE Image", {contains("abc"), type(5, "image")}},
      {"FILENAME CONTAINS abc TYPE MP3", {contains("abc"), type(3, "mp3")}},
      {"FILENAME CONTAINS abc BITRATE LEAST x", {contains("abc"), compare(K::Bitrate, 3, Op::AtLeast, 24)}},
      {"FILENAME CONTAINS abc BITRATE LEAST 0", {contains("abc"), compare(K::Bitrate, 3, Op::AtLeast, 24)}},
      {"FILENAME CONTAINS abc BITRATE LEAST 2147483648",
       {contains("abc"), compare(K::Bitrate, 3, Op::AtLeast, 24)}},
      {"FILENAME CONTAINS abc FREQ LEAST 2147483648",
       {contains("abc"), compare(K::Frequency, 3, Op::AtLeast, 16000)}},
      {"FILENAME CONTAINS abc LINESPEED LEAST -1 DURATION LEAST 2147483647",
       {contains("abc"), compare(K::LineSpeed, 3, Op::AtLeast, 0),
        compare(K::Duration, 6, Op::AtLeast, 2147483647)}},
      {"FILENAME CONTAINS abc SIZE LEAST 9223372036854775807",
       {contains("abc"), compare(K::Size, 3, Op::AtLeast, 9223372036854775807ull)}},
      {"FILENAME CONTAINS abc SIZE LEAST 9223372036854775808",
       {contains("abc"), compare(K::Size, 3, Op::AtLeast, 0)}},
      {"FILENAME CONTAINS abc MAX_RESULTS 2147483648 MAX_RESULTS x", {contains("abc")}},
      {"FILENAME CONTAINS abc MAX_RESULTS 5 MAX_RESULTS x",
       {contains("abc"), {.kind = K::MaxResults, .position = 3, .number = 5}}},
      {"FILENAME CONTAINS abc FILENAME EXCLUDES live FILENAME CONTAINS def",
       {contains("abc"), {.kind = K::FilenameExcludes, .position = 3, .text = "live"},
        contains("def", 6)}},
      {"local FILENAME CONTAINS abc LOCAL_ONLY SHOW_SOFTWARE SHOW_QUEUE WMA-FILE wma_file",
       {flag(K::LocalOnly, 0), contains("abc", 1), flag(K::LocalOnly, 4),
        flag(K::ShowSoftware, 5), flag(K::ShowQueue, 6), flag(K::WmaFile, 7),
        flag(K::WmaFile, 8)}},
      // The filename text is decoded from CP932: "あ" is 0x82 0xA0.
      {"FILENAME CONTAINS \x82\xA0", {contains("\xE3\x81\x82")}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_search_query(Bytes::copy_of(c.payload), true);
    ASSERT_TRUE(parsed) << c.payload << " refused " << static_cast<int>(parsed.error());
    EXPECT_EQ(*parsed, c.clauses) << c.payload;
  }
}

struct QueryRefusalCase {
  std::string payload;
  ShareRefusal refusal;
  bool strict = true;
};

TEST(ParseSearchQuery, RefusesWithItsCodes) {
  using R = ShareRefusal;
  const std::vector<QueryRefusalCase> cases = {
      {"FILENAME CONTAINS", R::TooFewSearchTokens},
      {"", R::TooFewSearchTokens},
      {"BITRATE LEAST 128", R::MissingFilenameContains},
      {"abc FILENAME CONTAINS", R::MissingFilenameContains},
      {"FILENAME CONTAINS abc FOO", R::Malformed},
      {"FILENAME\tCONTAINS abc", R::Malformed},
      {"FILENAME CONTAINS abc\x7F", R::Malformed},
      {"FILENAME CONTAINS \x81", R::NotCanonicalCp932},
      {"FILENAME CONTAINS \x87\x90", R::NotCanonicalCp932},
      {"FILENAME CONTAINS a\"b", R::Malformed},
      {"FILENAME CONTAINS \"ab", R::Malformed},
      {"FILENAME CONTAINS \"\"", R::Malformed},
      {"FILENAME CONTAINS \"a\"b", R::Malformed},
      {"FILENAME CONTAINS abc BITRATE LEAST", R::Malformed},
      {"FILENAME CONTAINS abc TYPE", R::Malformed},
      {"FILENAME CONTAINS abc MAX_RESULTS", R::Malformed},
      {"FILENAME CONTAINS abc FILENAME EXCLUDES", R::Malformed},
      {"FILENAME CONTAINS abc FILENAME MATCHES x", R::Malformed},
      {"FILENAME CONTAINS abc \x82\xA0", R::Malformed},
      {"FILENAME CONTAINS abc BITRATE \x82\xA0 1", R::Malformed},
      // The adjacent pair passes the early check but never forms a contains clause.
      {"FILENAME EXCLUDES FILENAME CONTAINS x", R::Malformed},
      {"FILENAME EXCLUDES abc", R::MissingFilenameContains},
      {"BITRATE", R::Malformed, false},
      {"FILENAME CONTAINS \x81", R::NotCanonicalCp932, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_search_query(Bytes::copy_of(c.payload), c.strict);
    ASSERT_FALSE(parsed) << c.payload;
    EXPECT_EQ(parsed.error(), c.refusal) << c.payload;
  }
}

TEST(ParseSearchQuery, RelaxedModeNeedsNoContainsClause) {
  const auto parsed = parse_search_query(Bytes::copy_of("BITRATE LEAST 128"), false);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, std::vector{compare(K::Bitrate, 0, Op::AtLeast, 128)});
  EXPECT_EQ(parse_search_query(Bytes::copy_of(""), false).value(), std::vector<SearchClause>{});
}

}  // namespace
}  // namespace korvane::protocol
