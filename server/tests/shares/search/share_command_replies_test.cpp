#include <gtest/gtest.h>

#include "message_types.hpp"
#include "shares/search/share_command_replies.hpp"
#include "clients/loopback_client.hpp"

namespace korvane::shares::share_replies_test {

using protocol::SearchClause;
using protocol::SearchClauseKind;
using protocol_text::ProtocolLocale;

constexpr std::size_t kFrameLimit = 2048;

using test_helpers::le_frame;

std::vector<std::string> frame_texts(const ShareReplyFrames& frames) {
  std::vector<std::string> out;
  for (const auto& frame : frames) out.emplace_back(frame.view());
  return out;
}

protocol::WireMessage request_of(std::uint16_t type, std::string_view payload) {
  return protocol::WireMessage{type, protocol::Bytes::copy_of(payload)};
}

SearchClause contains(std::string text) { return {.kind = SearchClauseKind::FilenameContains, .text = std::move(text)}; }
SearchClause excludes(std::string text) { return {.kind = SearchClauseKind::FilenameExcludes, .text = std::move(text)}; }
protocol::ShareMessage search_of(std::vector<SearchClause> clauses) {
  return protocol::SearchRequest{std::move(clauses)};
}

const std::string kRootHex = std::string(62, 'a') + "0f";

TEST(ShareCommandReplies, EndFramesAndEmptyResults) {
  const auto search = request_of(protocol::kSearchType, "FILENAME CONTAINS \"x\"");
  const auto browse = request_of(protocol::kBrowseType, "Bob");
  const auto add = request_of(protocol::kAddShareType, "x");
  const auto find = request_of(kHashFindRequestType, "find " + kRootHex);
  const auto attach = request_of(kHashFindRequestType, "attach");

  EXPECT_EQ(build_search_end_frame(kFrameLimit)->view(), le_frame(202, ""));
  EXPECT_EQ(build_result_end_frame(search, kFrameLimit)->view(), le_frame(202, ""));
  EXPECT_EQ(build_result_end_frame(browse, kFrameLimit)->view(), le_frame(213, ""));
  EXPECT_FALSE(build_result_end_frame(add, kFrameLimit).has_value());
  EXPECT_EQ(build_browse_end_echo_frame(browse, kFrameLimit)->view(), le_frame(213, "Bob"));
  EXPECT_FALSE(build_browse_end_echo_frame(browse, 2).has_value());
  EXPECT_FALSE(reply_with_result_end(add, kFrameLimit).has_value());
  EXPECT_EQ(frame_texts(*reply_with_result_end(search, kFrameLimit)), std::vector{le_frame(202, "")});

  EXPECT_EQ(frame_texts(reply_empty_result(search, kFrameLimit)), std::vector{le_frame(202, "")});
  EXPECT_EQ(frame_texts(reply_empty_result(browse, kFrameLimit)), std::vector{le_frame(213, "Bob")});
  EXPECT_EQ(frame_texts(reply_empty_result(find, kFrameLimit)), std::vector{le_frame(9275, "end " + kRootHex + " 0")});
  EXPECT_TRUE(reply_empty_result(attach, kFrameLimit).empty());
  EXPECT_TRUE(reply_empty_result(add, kFrameLimit).empty());
}

TEST(ShareCommandReplies, BrowseEndNamesTheUserInTheSessionsEncoding) {
  const auto browse = request_of(protocol::kBrowseType, "x");
  const protocol::ShareMessage named = protocol::BrowseRequest{"たろう"};
  EXPECT_EQ(build_share_command_end_frame(browse, named, true, kFrameLimit)->view(), le_frame(213, "たろう"));
  EXPECT_EQ(build_share_command_end_frame(browse, named, false, kFrameLimit)->view(),
            le_frame(213, "\x82\xbd\x82\xeb\x82\xa4"));
  const protocol::ShareMessage emoji = protocol::BrowseRequest{"\xF0\x9F\x98\x80"};
  EXPECT_FALSE(build_share_command_end_frame(browse, emoji, false, kFrameLimit).has_value());
  const auto search = request_of(protocol::kSearchType, "x");
  EXPECT_EQ(build_share_command_end_frame(search, search_of({}), false, kFrameLimit)->view(), le_frame(202, ""));
}

TEST(ShareCommandReplies, RefusalsGiveTheNoticeThenTheEndFrame) {
  const auto search = request_of(protocol::kSearchType, "x");
  const auto browse = request_of(protocol::kBrowseType, "Bob");
  const auto unshare = request_of(protocol::kUnshareAllType, "");
  const protocol::ShareMessage bob = protocol::BrowseRequest{"Bob"};
  const protocol::ShareMessage unshare_all = protocol::UnshareAll{};
  const std::string paused = "Sharing and searching are paused for maintenance. Please try again later.";

  EXPECT_EQ(frame_texts(reply_share_command_invalid(ProtocolLocale::En, false, kFrameLimit, false)),
            std::vector{le_frame(404, "Invalid arguments")});
  EXPECT_TRUE(reply_share_command_invalid(ProtocolLocale::En, false, kFrameLimit, true).empty());
  EXPECT_EQ(frame_texts(reply_search_refused_for_points(search, search_of({}), ProtocolLocale::En, false, kFrameLimit, 5)),
            (std::vector{le_frame(404, "Not enough points to search. Talk in a channel: each message adds 5 points"),
                         le_frame(202, "")}));
  EXPECT_EQ(frame_texts(reply_search_refused_for_points(search, search_of({}), ProtocolLocale::En, true, kFrameLimit, -12))
                .front(),
            le_frame(404, "Not enough points to search. Talk in a channel: each message adds -12 points"));
  EXPECT_EQ(frame_texts(send_share_paused_notice(browse, &bob, ProtocolLocale::En, false, kFrameLimit)),
            (std::vector{le_frame(404, paused), le_frame(213, "Bob")}));
  EXPECT_EQ(frame_texts(send_share_paused_notice(unshare, &unshare_all, ProtocolLocale::En, false, kFrameLimit)),
            std::vector{le_frame(404, paused)});
  EXPECT_EQ(frame_texts(send_share_paused_notice(search, nullptr, ProtocolLocale::En, false, kFrameLimit)),
            std::vector{le_frame(404, paused)});
}

TEST(ShareCommandReplies, ANoticeThatDoesNotFitIsLeftOutWithItsLine) {
  const auto search = request_of(protocol::kSearchType, "x");
  testing::internal::CaptureStderr();
  auto frames = reply_search_refused_for_points(search, search_of({}), ProtocolLocale::En, false, 16, 5);
  auto paused = send_share_paused_notice(search, nullptr, ProtocolLocale::En, false, 16);
  auto invalid = reply_share_command_invalid(ProtocolLocale::En, false, 8, false);
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(frame_texts(frames), std::vector{le_frame(202, "")});
  EXPECT_TRUE(paused.empty());
  EXPECT_TRUE(invalid.empty());
  EXPECT_EQ(lines,
            "KORVANE_POINTS_DEGRADED error_id=search-refusal-notice\n"
            "KORVANE_SHARE_PAUSED_DEGRADED maintenance-notice\n"
            "KORVANE_SHARE_COMMAND_DEGRADED invalid-arguments-response\n");
}

TEST(ShareCommandReplies, JapaneseNoticeInACp932Session) {
  auto frames = reply_share_command_invalid(ProtocolLocale::JaJp, false, kFrameLimit, false);
  ASSERT_EQ(frames.size(), 1u);
  // 引数の数がおかしいです
  EXPECT_EQ(frames[0].view(), le_frame(404, "\x88\xf8\x90\x94\x82\xcc\x90\x94\x82\xaa\x82\xa8\x82\xa9\x82\xb5\x82"
                                              "\xa2\x82\xc5\x82\xb7"));
}

struct HasKeywordsCase {
  std::string name;
  protocol::ShareMessage command;
  std::optional<bool> answer;  // none: the encoder's failure
};

std::vector<SearchClause> distinct_words(std::size_t count) {
  std::vector<SearchClause> clauses;
  for (std::size_t i = 0; i < count; ++i) clauses.push_back(contains("word" + std::to_string(i)));
  return clauses;
}

TEST(SearchHelpers, HasKeywords) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::vector<HasKeywordsCase> cases = {
      {"a browse", protocol::BrowseRequest{"bob"}, true},
      {"no terms", search_of({}), false},
      {"a word of single bytes", search_of({contains("a b")}), false},
      {"exclusions only", search_of({excludes("love")}), false},
      {"one keyword", search_of({contains("love")}), true},
      {"a keyword in a later word", search_of({contains("a"), contains("love")}), true},
      {"the encoder fails first", search_of({contains("a b"), contains(emoji)}), std::nullopt},
      {"a refused word after a keyword", search_of({contains("love"), contains(emoji)}), true},
      {"a refused exclusion alone", search_of({excludes(emoji)}), false},
      {"a refused exclusion after a keyword", search_of({contains("love"), excludes(emoji)}), true},
      {"as many words as allowed", search_of(distinct_words(kSearchKeywordGroupLimit)), true},
      {"one word too many", search_of(distinct_words(kSearchKeywordGroupLimit + 1)), false},
      {"keywords of one word count", search_of({contains("a1 a2 a3 a4 a5 a6 a7 a8 a9 b1 b2 b3 b4 b5 b6 b7 b8 b9 c1 c2 "
                                                         "c3 c4 c5 c6 c7 c8 c9 d1 d2 d3 d4 d5 d6 d7 d8 d9 e1 e2 e3 e4 "
                                                         "e5 e6 e7 e8 e9 f1 f2 f3 f4 f5 f6 f7 f8 f9 g1 g2 g3 g4 g5 g6 "
                                                         "g7 g8 g9 h1 h2")}),
       false},
      {"repeats count once", search_of(std::vector<SearchClause>(200, contains("love"))), true},
      {"a keyword as long as allowed", search_of({contains(std::string(kSearchKeywordCharacterLimit, 'q'))}), true},
      {"a keyword too long", search_of({contains(std::string(kSearchKeywordCharacterLimit + 1, 'q'))}), false},
      {"a long keyword counted in characters",
       search_of({contains([] {
         std::string text;
         for (std::size_t i = 0; i < kSearchKeywordCharacterLimit; ++i) text += "歌";
         return text;
       }())}),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same answer with the expansion made by the caller.
    for (const auto& answer :
         {search_has_keywords(c.command), search_has_keywords(c.command, expand_search_keywords(c.command))}) {
      if (!c.answer) {
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().stage, "encode-search-keywords");
      } else {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, *c.answer);
      }
    }
  }
}

TEST(SearchHelpers, ExpansionGivesOneTermPerKeywordAndDropsRepeats) {
  SearchClause type{.kind = SearchClauseKind::Type, .text = "audio"};
  SearchClause bitrate{.kind = SearchClauseKind::Bitrate, .op = protocol::SearchOperator::AtLeast, .number = 128};
  auto expanded = expand_search_keywords(
      search_of({contains("Love Song"), type, excludes("live-x"), contains("LOVE ballad"), excludes("song"), bitrate}));
  ASSERT_TRUE(expanded.has_value());
  EXPECT_TRUE(expanded->has_keywords);
  EXPECT_EQ(std::get<protocol::SearchRequest>(expanded->command).clauses,
            (std::vector<SearchClause>{contains("love"), contains("song"), type, excludes("live"), contains("ballad"),
                                       excludes("song"), bitrate}));

  auto without = expand_search_keywords(search_of({contains("a b"), excludes("love")}));
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->has_keywords);
  EXPECT_FALSE(expand_search_keywords(search_of({contains("love"), excludes("\xF0\x9F\x98\x80")})).has_value());

  const protocol::ShareMessage browse = protocol::BrowseRequest{"bob"};
  auto same = expand_search_keywords(browse);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->has_keywords);
  EXPECT_EQ(std::get<protocol::BrowseRequest>(same->command).user_name, "bob");
}

TEST(SearchHelpers, SummaryOfTerms) {
  SearchClause type{.kind = SearchClauseKind::Type, .text = "audio"};
  EXPECT_EQ(summarize_search_terms(std::vector{contains("love"), type, excludes("live"), contains("歌")}),
            "+love -live +歌");
  EXPECT_EQ(summarize_search_terms(std::vector<SearchClause>{}), "");
  std::string long_word = "x";
  for (int i = 0; i < 100; ++i) long_word += "あ";
  // "+x" and 84 whole characters: byte 256 would fall inside the 85th.
  EXPECT_EQ(summarize_search_terms(std::vector{contains(long_word)}), "+" + long_word.substr(0, 1 + 84 * 3));
  EXPECT_EQ(summarize_search_terms(std::vector{contains(std::string(300, 'a'))}), "+" + std::string(255, 'a'));
}

}  // namespace korvane::shares::share_replies_test
