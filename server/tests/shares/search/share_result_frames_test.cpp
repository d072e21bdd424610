#include <gtest/gtest.h>

#include <limits>

#include "message_types.hpp"
#include "shares/search/search_keywords.hpp"
#include "shares/search/share_result_frames.hpp"
#include "clients/loopback_client.hpp"

namespace korvane::shares::share_result_frames_test {

using protocol::SearchClause;
using protocol::SearchClauseKind;

constexpr std::size_t kResultFrameLimit = 2048;
constexpr std::uint64_t kMaxCounter = std::numeric_limits<std::uint64_t>::max();
const std::string kZeros(32, '0');
using test_helpers::le_frame;

SearchRow search_row(std::string filename) {
  return SearchRow{.filename = std::move(filename), .size = 4000000, .bitrate = 128, .frequency = 44100,
                   .duration = 250};
}

ShareOwnerView owner_view() {
  return ShareOwnerView{.nickname = "alice", .software = "WinMX", .address = 16777343, .link_speed = 7};
}

struct ResultCase {
  std::string name;
  SearchRow row;
  ShareOwnerView owner;
  ShareResultRequest request;
  // The payload of the 201 frame, or the failure.
  std::expected<std::string, ShareFrameError> expected;
};

TEST(ShareResultFrames, SearchResultRows) {
  const ShareResultRequest user{.requester_level = 1, .frame_limit = kResultFrameLimit};
  const auto with = [&](auto change) {
    ShareResultRequest request = user;
    change(request);
    return request;
  };
  const auto owner_with = [](auto change) {
    ShareOwnerView owner = owner_view();
    change(owner);
    return owner;
  };
  const std::string base = "\"song.mp3\" " + kZeros + " 4000000 128 44100 250 alice";
  const std::vector<ResultCase> cases = {
      {"user sees address 0", search_row("song.mp3"), owner_view(), user, base + " 0 7"},
      {"moderator sees the address", search_row("song.mp3"), owner_view(),
       with([](auto& r) { r.requester_level = 2; }), base + " 16777343 7"},
      {"show-addresses switch for a user", search_row("song.mp3"), owner_view(),
       with([](auto& r) { r.show_addresses = true; }), base + " 16777343 7"},
      {"owner without IPv4, administrator asking", search_row("song.mp3"),
       owner_with([](auto& o) { o.address.reset(); }), with([](auto& r) { r.requester_level = 3; }), base + " 0 7"},
      {"queue figure negative", search_row("song.mp3"),
       owner_with([](auto& o) { o.queue_counters = std::array<std::uint64_t, 3>{1, 0, 3}; }),
       with([](auto& r) { r.show_queue = true; }), base + " 0 7 -2"},
      {"queue figure unknown", search_row("song.mp3"), owner_view(), with([](auto& r) { r.show_queue = true; }),
       base + " 0 7 n/a"},
      {"queue figure above 64 bits", search_row("song.mp3"),
       owner_with([](auto& o) { o.queue_counters = std::array<std::uint64_t, 3>{kMaxCounter, kMaxCounter, 0}; }),
       with([](auto& r) { r.show_queue = true; }), base + " 0 7 36893488147419103230"},
      {"queue figure at its lowest", search_row("song.mp3"),
       owner_with([](auto& o) { o.queue_counters = std::array<std::uint64_t, 3>{0, 0, kMaxCounter}; }),
       with([](auto& r) { r.show_queue = true; }), base + " 0 7 -18446744073709551615"},
      {"software bare", search_row("song.mp3"), owner_view(), with([](auto& r) { r.show_software = true; }),
       base + " 0 7 WinMX"},
      {"software with a space quoted", search_row("song.mp3"),
       owner_with([](auto& o) { o.software = "Napster 2.0"; }), with([](auto& r) { r.show_software = true; }),
       base + " 0 7 \"Napster 2.0\""},
      {"empty software as two quotes, after the queue", search_row("song.mp3"),
       owner_with([](auto& o) {
         o.software.clear();
         o.queue_counters = std::array<std::uint64_t, 3>{2, 3, 0};
       }),
       with([](auto& r) {
         r.show_software = true;
         r.show_queue = true;
       }),
       base + " 0 7 5 \"\""},
      {"media fields the row lacks are 0", SearchRow{.filename = "doc.txt", .size = 10}, owner_view(), user,
       "\"doc.txt\" " + kZeros + " 10 0 0 0 alice 0 7"},
      {"CP932 requester", search_row("曲.mp3"), owner_with([](auto& o) { o.nickname = "ガ"; }), user,
       "\"\x8b\xc8.mp3\" " + kZeros + " 4000000 128 44100 250 \x83K 0 7"},
      {"UTF-8 requester", search_row("曲.mp3"), owner_with([](auto& o) { o.nickname = "ガ"; }),
       with([](auto& r) { r.utf8 = true; }), "\"曲.mp3\" " + kZeros + " 4000000 128 44100 250 ガ 0 7"},
      {"name without a CP932 form", search_row("\xF0\x9F\x8E\xB5.mp3"), owner_view(), user,
       std::unexpected(ShareFrameError::Unencodable)},
      {"the same name to a UTF-8 requester", search_row("\xF0\x9F\x8E\xB5.mp3"), owner_view(),
       with([](auto& r) { r.utf8 = true; }), "\"\xF0\x9F\x8E\xB5.mp3\" " + kZeros + " 4000000 128 44100 250 alice 0 7"},
      {"software without a CP932 form", search_row("song.mp3"),
       owner_with([](auto& o) { o.software = "\xF0\x9F\x8E\xB5"; }), with([](auto& r) { r.show_software = true; }),
       std::unexpected(ShareFrameError::Unencodable)},
      {"payload at the frame limit", search_row("song.mp3"), owner_view(),
       with([&](auto& r) { r.frame_limit = base.size() + 4; }), base + " 0 7"},
      {"payload one byte above the frame limit", search_row("song.mp3"), owner_view(),
       with([&](auto& r) { r.frame_limit = base.size() + 3; }), std::unexpected(ShareFrameError::TooLarge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = build_share_result_frame(protocol::kSearchResultType, "", kShareResultZeroHash, c.row, c.owner,
                                          c.request);
    // The search worker's two steps (the file's part from the row where the statement holds it,
    // then the frame once the holder is known) append the same bytes after what the buffer holds,
    // and nothing on a refusal.
    const SearchRowView view{.filename = c.row.filename, .size = c.row.size, .bitrate = c.row.bitrate,
                             .frequency = c.row.frequency, .duration = c.row.duration};
    std::string file_text;
    append_share_result_file_text(file_text, kShareResultZeroHash, view);
    std::string out = "before";
    auto appended = append_share_result_frame_of_file_text(out, protocol::kSearchResultType, file_text, c.owner,
                                                           c.request);
    if (c.expected) {
      ASSERT_TRUE(frame.has_value()) << share_frame_error_text(frame.error());
      EXPECT_EQ(frame->view(), le_frame(201, *c.expected));
      ASSERT_TRUE(appended.has_value());
      EXPECT_EQ(out, "before" + le_frame(201, *c.expected));
    } else {
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error(), c.expected.error());
      ASSERT_FALSE(appended.has_value());
      EXPECT_EQ(appended.error(), c.expected.error());
      EXPECT_EQ(out, "before");
    }
  }
}

TEST(ShareResultFrames, HashFindResultCarriesPrefixAndHash) {
  const std::string hash = std::string(62, 'a') + "0f";
  auto frame = build_share_result_frame(9275, kHashFindResultPrefix, hash, search_row("a b.mp3"), owner_view(),
                                        {.requester_level = 1, .frame_limit = kResultFrameLimit});
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->view(),
            le_frame(9275, "result \"a b.mp3\" " + hash + " 4000000 128 44100 250 alice 0 7"));
}

TEST(ShareResultFrames, BrowseFrames) {
  const BrowseRowView row{.filename = "曲.mp3", .size = 5, .bitrate = 320, .frequency = 48000, .duration = 61};
  const std::string tail = " " + kZeros + " 5 320 48000 61";
  // Appended after what the buffer holds already; on an error the buffer is left as it was.
  const auto frame = [](std::string_view nickname, const BrowseRowView& entry, bool utf8,
                        std::size_t limit) -> std::expected<std::string, ShareFrameError> {
    std::string out = "before";
    auto appended = append_browse_result_frame(out, nickname, entry, utf8, limit);
    if (!appended) {
      EXPECT_EQ(out, "before");
      return std::unexpected(appended.error());
    }
    EXPECT_TRUE(out.starts_with("before"));
    return out.substr(6);
  };

  EXPECT_EQ(frame("ガ", row, false, kResultFrameLimit), le_frame(212, "\x83K \"\x8b\xc8.mp3\"" + tail));
  EXPECT_EQ(frame("ガ", row, true, kResultFrameLimit), le_frame(212, "ガ \"曲.mp3\"" + tail));
  EXPECT_EQ(frame("bob", BrowseRowView{.filename = "x", .size = 1}, false, kResultFrameLimit),
            le_frame(212, "bob \"x\" " + kZeros + " 1 0 0 0"));

  const BrowseRowView emoji{.filename = "\xF0\x9F\x8E\xB5", .size = 1};
  EXPECT_EQ(frame("bob", emoji, false, kResultFrameLimit).error(), ShareFrameError::Unencodable);
  const std::size_t payload = std::string_view("\x83K \"\x8b\xc8.mp3\"").size() + tail.size();
  EXPECT_TRUE(frame("ガ", row, false, payload).has_value());
  EXPECT_EQ(frame("ガ", row, false, payload - 1).error(), ShareFrameError::TooLarge);

  EXPECT_EQ(build_browse_end_frame_with_address("ガ", 16777343, false, kResultFrameLimit)->view(),
            le_frame(213, "\x83K 16777343"));
  EXPECT_EQ(build_browse_end_frame_with_address("bob", 0, true, kResultFrameLimit)->view(),
            le_frame(213, "bob 0"));
  EXPECT_EQ(build_browse_end_frame_with_address("bob", 0, true, 4).error(), ShareFrameError::TooLarge);
  EXPECT_EQ(build_browse_end_frame("ガ", false, kResultFrameLimit)->view(), le_frame(213, "\x83K"));
  EXPECT_EQ(build_browse_end_frame("ガ", true, kResultFrameLimit)->view(), le_frame(213, "ガ"));
  EXPECT_EQ(build_browse_end_frame("\xF0\x9F\x8E\xB5", false, kResultFrameLimit).error(),
            ShareFrameError::Unencodable);
}

TEST(ShareResultFrames, ShownOwnerAddress) {
  EXPECT_EQ(shown_owner_address(9, false, 0), 0u);
  EXPECT_EQ(shown_owner_address(9, false, 1), 0u);
  EXPECT_EQ(shown_owner_address(9, false, 2), 9u);
  EXPECT_EQ(shown_owner_address(9, true, 0), 9u);
  EXPECT_EQ(shown_owner_address(std::nullopt, true, 4), 0u);
}

SearchClause result_term(SearchClauseKind kind, std::string text = {}, std::uint64_t number = 0) {
  return {.kind = kind, .text = std::move(text), .number = number};
}

TEST(ShareResultFrames, SplitSearchTerms) {
  using enum SearchClauseKind;
  const std::vector<SearchClause> terms = {
      result_term(FilenameContains, "b"), result_term(MaxResults, {}, 30), result_term(FilenameExcludes, "x"),
      result_term(Bitrate, {}, 128),      result_term(FilenameContains, "a"), result_term(MaxResults, {}, 5),
      result_term(ShowQueue),             result_term(LocalOnly),
  };
  EXPECT_EQ(split_search_terms(terms), (SearchTerms{.max_results = 30,
                                                    .include = {"b", "a"},
                                                    .exclude = {"x"},
                                                    .show_queue = true,
                                                    .show_software = false}));
  EXPECT_EQ(split_search_terms({}), SearchTerms{});
  const std::vector<SearchClause> flags = {result_term(ShowSoftware), result_term(MaxResults, {}, 0)};
  EXPECT_EQ(split_search_terms(flags), (SearchTerms{.max_results = 0, .show_software = true}));
}

TEST(ShareResultFrames, DecodeSearchKeywords) {
  const std::vector<std::string> good = {"abc", "\x83K\x8b\xc8"};
  auto decoded = decode_search_keywords(good);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, (std::vector<std::string>{"abc", "ガ曲"}));
  const std::vector<std::string> bad = {"abc", "\x81", "def"};
  auto refused = decode_search_keywords(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, "decode-search-keyword");
}

}  // namespace korvane::shares::share_result_frames_test
