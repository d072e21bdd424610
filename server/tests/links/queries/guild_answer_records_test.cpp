#include "links/queries/guild_answer_records.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::link_queries {
namespace {

TEST(GuildAnswerRecords, LocalResultsAndEntriesAsTheGuildWiresFields) {
  struct ResultCase {
    std::string payload;
    std::optional<GuildResultFields> expected;
  };
  const std::vector<ResultCase> results{
      {"\"a b.mp3\" 0 100 128 44100 60 bob 16777343 3", GuildResultFields{"a b.mp3", "0 100 128 44100 60", "bob", 16777343, "3"}},
      {"\"a.mp3\" 0 100 128 44100 60 bob 1 3 more words", GuildResultFields{"a.mp3", "0 100 128 44100 60", "bob", 1, "3 more words"}},
      {"a.mp3 0 100 128 44100 60 bob 1 3", std::nullopt},        // the file name unquoted
      {"\"a.mp3\" 0 100 128 44100 bob 1 3", std::nullopt},       // four file fields
      {"\"a.mp3\" 0 100 128 44100 60 bob 1", std::nullopt},      // nothing after the address
      {"\"a.mp3\" 0 100 128 44100 60 bob 1 ", std::nullopt},     // an empty rest
      {"\"a.mp3\" 0 100 128 44100 60 bob x1 3", std::nullopt},   // an address that is no number
      {"\"a.mp3\" 0 100 128 44100 60 bob 4294967296 3", std::nullopt},
      {"\"\" 0 100 128 44100 60 bob 1 3", std::nullopt},         // an empty file name
      {"\"a\tb\" 0 100 128 44100 60 bob 1 3", std::nullopt},     // a control byte in it
  };
  for (const auto& c : results) EXPECT_EQ(guild_result_from_payload(c.payload), c.expected) << c.payload;

  struct EntryCase {
    std::string payload;
    std::optional<GuildEntryFields> expected;
  };
  const std::vector<EntryCase> entries{
      {"bob \"x y.mp3\" 0 100 128 44100 60", GuildEntryFields{"bob", "x y.mp3", "0 100 128 44100 60"}},
      {"bob \"x.mp3\" 0 100 128 44100", std::nullopt},     // four fields
      {"bob \"x.mp3\" 0 100 128 44100 60 7", std::nullopt},  // six
      {"\"x.mp3\" 0 100 128 44100 60", std::nullopt},      // no nick
  };
  for (const auto& c : entries) EXPECT_EQ(guild_entry_from_payload(c.payload), c.expected) << c.payload;
}

TEST(GuildAnswerRecords, APeersAnswerShownToALocalUser) {
  GuildShareAnswer result{.kind = GuildShareAnswer::Kind::SearchResult,
                          .result = {"a.mp3", "0 100 128 44100 60", "bob", 9, "3"},
                          .shown_name = "bob(Bt)"};
  EXPECT_EQ(format_guild_search_result(result, true), "\"a.mp3\" 0 100 128 44100 60 bob(Bt) 9 3");
  EXPECT_EQ(format_guild_search_result(result, false), "\"a.mp3\" 0 100 128 44100 60 bob(Bt) 0 3");
  result.shown_name.clear();
  EXPECT_EQ(format_guild_search_result(result, true), "\"a.mp3\" 0 100 128 44100 60 bob 9 3");
  const GuildShareAnswer entry{.kind = GuildShareAnswer::Kind::BrowseEntry,
                               .entry = {"bob", "x.mp3", "0 100 128 44100 60"}};
  EXPECT_EQ(format_guild_browse_entry("Bob(Bt)", entry), "Bob(Bt) \"x.mp3\" 0 100 128 44100 60");
}

}  // namespace
}  // namespace korvane::link_queries
