#include "messages/shares/share.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using R = ShareRefusal;

using testing::raw;
using testing::refusal_of;

template <class T>
const T& record_as(const Decoded<ShareMessage, ShareRefusal>& decoded) {
  return std::get<T>(*decoded);
}

struct RefusalCase {
  std::uint16_t type;
  std::string payload;
  ShareRefusal refusal;
};

TEST(DecodeShareMessage, RefusesWithItsCodes) {
  const std::vector<RefusalCase> cases = {
      {kAddShareType, "song.mp3 hash 100 128 44100", R::Malformed},
      {kAddShareType, "song.mp3 hash -1 128 44100 60", R::BadNumber},
      {kAddShareType, "song.mp3 hash 9223372036854775808 128 44100 60", R::BadNumber},
      {kAddShareType, "song.mp3 hash 1 2147483648 44100 60", R::BadNumber},
      {kAddShareType, "song.mp3 hash 1 128 44100 6x", R::BadNumber},
      {kAddShareType, "song\x81.mp3 hash 1 128 44100 60", R::NotCanonicalCp932},
      {kAddShareType, "\x87\x90.mp3 hash 1 128 44100 60", R::NotCanonicalCp932},
      {kAddShareType, "song.mp3\t hash 1 128 44100 60", R::Malformed},
      {kAddShareType, "\"song.mp3 hash 1 128 44100 60", R::Malformed},
      {kAddTypedShareType, "file.avi 100 x", R::Malformed},
      {kAddTypedShareType, "file.avi 100 x MP3", R::Mp3MediaClass},
      {kAddTypedShareType, "file.avi 100 x other", R::UnknownMediaClass},
      {kAddTypedShareType, "file.avi 9223372036854775808 x video", R::BadNumber},
      {kAddTypedShareType, "file.avi 1e3 x video", R::BadNumber},
      {kRemoveShareType, "a b", R::Malformed},
      {kRemoveShareType, "", R::Malformed},
      {kRemoveShareType, "\xA0", R::NotCanonicalCp932},
      {kBrowseType, "alice bob", R::Malformed},
      {kBrowseType, "ali\x01" "ce", R::Malformed},
      {kSearchType, "FILENAME CONTAINS", R::TooFewSearchTokens},
      {kSearchType, "BITRATE LEAST 128", R::MissingFilenameContains},
      {kShareDirectoryType, "dir a h 1 2 3", R::Malformed},
      {kShareDirectoryType, "dir\x01 a h 1 2 3 4", R::Malformed},
      {kShareDirectoryType, "\x81 a h 1 2 3 4", R::NotCanonicalCp932},
      {kShareDirectoryType, "dir a h 1 \"2 3 4 5 6", R::Malformed},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_share_message(raw(c.type, c.payload));
    ASSERT_TRUE(decoded.refused()) << c.type << " " << c.payload;
    EXPECT_EQ(refusal_of(decoded), c.refusal) << c.type << " " << c.payload;
  }
}

TEST(DecodeShareMessage, OtherTypesAreNotThisMessage) {
  for (const std::uint16_t type : {0, 101, 201, 869, 10301}) {
    EXPECT_TRUE(decode_share_message(raw(type, "x")).not_this_message()) << type;
  }
}

TEST(DecodeShareMessage, AddShareReadsTheFirstSixTokens) {
  const auto decoded = parse_share_message(
      raw(kAddShareType, "  \"C:\\My Music\\\x82\xA0.mp3\" hash 9223372036854775807 "
                             "2147483647 44100 0 extra"));
  ASSERT_TRUE(decoded.ok());
  const auto& entry = record_as<AddShare>(decoded).entry;
  EXPECT_EQ(entry.path, "C:\\My Music\\\x82\xA0.mp3");
  EXPECT_EQ(entry.path_text, "C:\\My Music\\\xE3\x81\x82.mp3");
  EXPECT_EQ(entry.size, 9223372036854775807ull);
  EXPECT_EQ(entry.bitrate, 2147483647u);
  EXPECT_EQ(entry.frequency, 44100u);
  EXPECT_EQ(entry.duration, 0u);
}

// Share entries live as long as the share list: their paths must not pin the receive buffer.
TEST(DecodeShareMessage, KeptPathsAreCopiesOfTheirOwn) {
  const auto outside = [](const Bytes& kept, const WireMessage& message) {
    const char* begin = message.payload.data();
    return kept.data() < begin || kept.data() >= begin + message.payload.size();
  };
  const auto add = raw(kAddShareType, "song.mp3 hash 1 128 44100 60");
  const auto typed = raw(kAddTypedShareType, "film.avi 123 x video");
  const auto directory = raw(kShareDirectoryType, "C:\\ a.mp3 h 1 2 3 4 b.mp3 h 1 2 3 4");
  const auto added = decode_share_message(add);
  const auto typed_added = decode_share_message(typed);
  const auto shared = decode_share_message(directory);
  ASSERT_TRUE(added.ok() && typed_added.ok() && shared.ok());
  EXPECT_TRUE(outside(record_as<AddShare>(added).entry.path, add));
  EXPECT_TRUE(outside(record_as<AddTypedShare>(typed_added).path, typed));
  const auto& entries = record_as<ShareDirectory>(shared).entries;
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) EXPECT_TRUE(outside(entry.path, directory));
  EXPECT_EQ(entries[1].path, "C:\\b.mp3");
}

TEST(DecodeShareMessage, AddTypedShareReadsPathSizeAndClass) {
  const std::vector<std::pair<std::string, MediaClass>> cases = {
      {"Audio", MediaClass::Audio}, {"video/avi", MediaClass::Video},
      {"VCD", MediaClass::Cd},      {"application", MediaClass::App},
      {"IMAGE", MediaClass::Image}, {"text/plain", MediaClass::Text},
  };
  for (const auto& [word, media] : cases) {
    const auto decoded =
        decode_share_message(raw(kAddTypedShareType, "file.x 123 ignored " + word + " more"));
    ASSERT_TRUE(decoded.ok()) << word;
    const auto& share = record_as<AddTypedShare>(decoded);
    EXPECT_EQ(share.path, "file.x");
    EXPECT_EQ(share.path_text, "file.x");
    EXPECT_EQ(share.size, 123u);
    EXPECT_EQ(share.media, media) << word;
  }
}

TEST(DecodeShareMessage, RemoveBrowseAndUnshareAll) {
  const auto removed = decode_share_message(raw(kRemoveShareType, " \"a b\\\x82\xA0\" "));
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(record_as<RemoveShare>(removed).path, "a b\\\x82\xA0");
  EXPECT_EQ(record_as<RemoveShare>(removed).path_text, "a b\\\xE3\x81\x82");

  const auto browse = decode_share_message(raw(kBrowseType, "\x82\xA0lice"));
  ASSERT_TRUE(browse.ok());
  EXPECT_EQ(record_as<BrowseRequest>(browse).user_name, "\xE3\x81\x82lice");

  // Unshare-all looks at nothing in the payload.
  EXPECT_TRUE(std::holds_alternative<UnshareAll>(
      *decode_share_message(raw(kUnshareAllType, "\x01\x81 \""))));
}

TEST(DecodeShareMessage, SearchCarriesTheClauses) {
  const auto decoded = decode_share_message(raw(kSearchType, "FILENAME CONTAINS abc"));
  ASSERT_TRUE(decoded.ok());
  const auto& clauses = record_as<SearchRequest>(decoded).clauses;
  ASSERT_EQ(clauses.size(), 1u);
  EXPECT_EQ(clauses[0].text, "abc");
}

struct DirectoryCase {
  std::string payload;
  std::vector<std::string> paths;
  std::uint32_t encoding, range, other;
};

TEST(DecodeShareMessage, DirectoryShareCountsWhatItDrops) {
  const std::vector<DirectoryCase> cases = {
      // 13 tokens after the directory: two entries, the last token ignored.
      {"dir\\ a h 1 2 3 4 b h 5 6 7 8 c", {"dir\\a", "dir\\b"}, 0, 0, 0},
      {"dir\\ a h 1 2 3 4 b\x81 h 5 6 7 8 c h x 1 1 1 d h 1 1 1 1",
       {"dir\\a", "dir\\d"}, 1, 1, 0},
      // A control byte in a group drops that group only.
      {"dir\\ a\x01 h 1 2 3 4 b h 5 6 7 8", {"dir\\b"}, 0, 0, 1},
      // A malformed token ends the stream: the groups before it stay, one other refusal.
      {"dir\\ a h 1 2 3 4 b\"x h 5 6 7 8", {"dir\\a"}, 0, 0, 1},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_share_message(raw(kShareDirectoryType, c.payload));
    ASSERT_TRUE(decoded.ok()) << c.payload;
    const auto& share = record_as<ShareDirectory>(decoded);
    std::vector<std::string> paths;
    for (const auto& entry : share.entries) paths.push_back(entry.path.to_string());
    EXPECT_EQ(paths, c.paths) << c.payload;
    EXPECT_EQ(share.encoding_refusals, c.encoding) << c.payload;
    EXPECT_EQ(share.range_refusals, c.range) << c.payload;
    EXPECT_EQ(share.other_refusals, c.other) << c.payload;
  }
}

TEST(ParseShareNumber, TakesDigitsOnlyWithoutOverflow) {
  EXPECT_EQ(parse_share_number("007").value(), 7u);
  EXPECT_EQ(parse_share_number("18446744073709551615").value(), 18446744073709551615ull);
  for (const char* bad : {"", "+1", "-1", "1 ", "18446744073709551616", "0x1"}) {
    EXPECT_EQ(parse_share_number(bad).error(), ShareRefusal::BadNumber) << bad;
  }
}

TEST(UppercaseAsciiKeyword, RaisesAsciiAndRefusesHighBytes) {
  EXPECT_EQ(uppercase_ascii_keyword("at_least-1").value(), "AT_LEAST-1");
  EXPECT_EQ(uppercase_ascii_keyword("a\x82\xA0").error(), ShareRefusal::Malformed);
}

}  // namespace
}  // namespace korvane::protocol
