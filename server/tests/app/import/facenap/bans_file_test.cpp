#include "app/import/facenap/file_readers/bans_file.hpp"

#include <gtest/gtest.h>

namespace korvane::facenap {
namespace {

using BanKind = FaceNapBanLineErrorKind;

constexpr std::int64_t kNow = 1000;

TEST(BansFile, ReadsTheFieldsOfEachLayout) {
  const struct {
    std::string line;
    FaceNapBanRecord ban;
  } cases[] = {
      // name, address, admin, banned-at, reason
      {"a b c 100 r", {"c", "", "r", "a", "b", 100, 0, 100, 0, 1}},
      // name, address, admin, banned-at, expires-at, reason
      {"a b c 100 2000 r", {"c", "", "r", "a", "b", 100, 2000, 100, 0, 1}},
      // ... last-attempt, using, tries
      {"a b c 100 0 r 150 \"via web\" 3", {"c", "via web", "r", "a", "b", 100, 0, 150, 3, 1}},
      {"Alice 10.0.0.1 Op 100 Reason", {"Op", "", "Reason", "alice", "10.0.0.1", 100, 0, 100, 0, 1}},
      {"x *.*.* admin 100 r", {"admin", "", "r", "x", "*", 100, 0, 100, 0, 1}},
      {"* 10.0.0.* admin 100 r", {"admin", "", "r", "*", "10.0.0.*", 100, 0, 100, 0, 1}},
      {"\"\" 10.0.0.1 \"\" 00100 \"\"", {"?", "", "n/a", "*", "10.0.0.1", 100, 0, 100, 0, 1}},
      {"a  b c 100 r", {"c", "", "r", "a", " b", 100, 0, 100, 0, 1}},  // the second space starts a field
      {"\t a b c 100 r \t", {"c", "", "r", "a", "b", 100, 0, 100, 0, 1}},
      // 荒らし as the reason (CP932), an upper-case kana name pattern kept as decoded
      {"\x83\x41 * op 100 \x8d\x72\x82\xe7\x82\xb5", {"op", "", "\u8352\u3089\u3057", "\u30a2", "*", 100, 0, 100, 0, 1}},
      {"a b c 253402300799 r", {"c", "", "r", "a", "b", 253402300799, 0, 253402300799, 0, 1}},
      {"a b c 100 1000 r", {"c", "", "r", "a", "b", 100, 1000, 100, 0, 1}},  // expiring exactly now is kept
  };
  for (const auto& c : cases) {
    const auto parsed = parse_facenap_bans(c.line + "\r\n", kNow);
    ASSERT_TRUE(parsed.has_value()) << c.line << ": " << display_facenap_ban_line_error(parsed.error());
    ASSERT_EQ(parsed->bans.size(), 1u) << c.line;
    EXPECT_EQ(parsed->bans[0], c.ban) << c.line;
  }
}

TEST(BansFile, RefusesTheFirstBadLine) {
  const struct {
    std::string bytes;
    FaceNapBanLineError error;
    std::string_view text;
  } cases[] = {
      {"a b c 100 r\n", {BanKind::BareLineFeed, 1}, "has a line feed without a carriage return"},
      {"a b c 100 r\r\n\n", {BanKind::BareLineFeed, 2}, "has a line feed without a carriage return"},
      {"a b\rc 100 r\r\n", {BanKind::StrayCarriageReturn, 1}, "has a stray carriage return"},
      {std::string("a b\r\0 100 r\r\n", 13), {BanKind::StrayCarriageReturn, 1}, "has a stray carriage return"},
      {std::string("a b \0 100 r\r\n", 13), {BanKind::NulCharacter, 1}, "has a NUL character"},
      {"a b c 100 r\r", {BanKind::StrayCarriageReturn, 1}, "has a stray carriage return"},
      {"a b \x82 100 r\r\n", {BanKind::NotCp932, 1}, "is not valid CP932"},
      {"a b c 100\r\n", {BanKind::FieldCount, 1, 4}, "has 4 fields (5 to 9 are read)"},
      {"a b c 1 2 r 3 u 4 5\r\n", {BanKind::FieldCount, 1, 10}, "has 10 fields (5 to 9 are read)"},
      {"a b c +100 r\r\n", {BanKind::NotANumber, 1, 0, BanNumberField::BannedAt}, "has a banned-at that is not a number"},
      {"a b c -1 r\r\n", {BanKind::NotANumber, 1, 0, BanNumberField::BannedAt}, "has a banned-at that is not a number"},
      {"a b c 1e3 r\r\n", {BanKind::NotANumber, 1, 0, BanNumberField::BannedAt}, "has a banned-at that is not a number"},
      {"a b c \"\" r\r\n", {BanKind::NotANumber, 1, 0, BanNumberField::BannedAt}, "has a banned-at that is not a number"},
      {"a b c \" 100\" r\r\n", {BanKind::NotANumber, 1, 0, BanNumberField::BannedAt}, "has a banned-at that is not a number"},
      {"a b c 9223372036854775808 r\r\n", {BanKind::NotANumber, 1, 0, BanNumberField::BannedAt},
       "has a banned-at that is not a number"},
      {"a b c 1 x r\r\n", {BanKind::NotANumber, 1, 0, BanNumberField::ExpiresAt}, "has a expires-at that is not a number"},
      {"a b c 1 0 r x\r\n", {BanKind::NotANumber, 1, 0, BanNumberField::LastAttempt},
       "has a last-attempt that is not a number"},
      {"a b c 1 0 r 1 u x\r\n", {BanKind::NotANumber, 1, 0, BanNumberField::Tries}, "has a tries that is not a number"},
      {"a b c 253402300800 r\r\n", {BanKind::Unstorable, 1}, "has a time that cannot be stored"},
      {"a b c 1 253402300800 r\r\n", {BanKind::Unstorable, 1}, "has a time that cannot be stored"},
      {"* *.*.*.* admin 100 r\r\n", {BanKind::EveryoneBanned, 1}, "bans every name and every address"},
      {"\"\" * admin 100 r\r\n", {BanKind::EveryoneBanned, 1}, "bans every name and every address"},
      {"\"\" *.*.* admin 100 r\r\n", {BanKind::EveryoneBanned, 1}, "bans every name and every address"},
      // A fault on line 1 wins over one on line 2.
      {"a b \x82 100 r\r\nbad\n", {BanKind::NotCp932, 1}, "is not valid CP932"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_facenap_bans(c.bytes, kNow);
    ASSERT_FALSE(parsed.has_value()) << c.bytes;
    EXPECT_EQ(parsed.error(), c.error) << c.bytes;
    EXPECT_EQ(display_facenap_ban_line_error(parsed.error()), c.text) << c.bytes;
  }
  EXPECT_EQ(ban_line_reason_id(BanKind::EveryoneBanned), "everyone-banned");
  EXPECT_EQ(ban_line_reason_id(BanKind::NotANumber), "invalid-number");
}

TEST(BansFile, SortsExpiredAndDuplicateLines) {
  const std::string bytes =
      "# comment\r\n"                // line 1
      "\r\n"                         // line 2
      "  # note\r\n"                 // line 3
      "a b x 1 r1\r\n"               // line 4: imported
      "A B y 2 r2\r\n"               // line 5: the same patterns once lower-cased
      "c d x 1 999 gone\r\n"         // line 6: expired at 999
      "c d x 1 0 forever\r\n"        // line 7: imported, the expired line takes no part
      "a c x 1 r\r\n"                // line 8: another address
      "c d x 1 5000 later";          // line 9: no line end, a duplicate of line 7
  const auto parsed = parse_facenap_bans(bytes, kNow);
  ASSERT_TRUE(parsed.has_value()) << display_facenap_ban_line_error(parsed.error());
  std::vector<std::uint64_t> lines;
  for (const auto& ban : parsed->bans) lines.push_back(ban.line);
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{4, 7, 8}));
  EXPECT_EQ(parsed->expired_lines, std::vector<std::uint64_t>{6});
  EXPECT_EQ(parsed->duplicate_lines, (std::vector<std::uint64_t>{5, 9}));

  // Before 1970 the caller passes 0, and nothing has run out.
  const auto early = parse_facenap_bans("c d x 1 999 r\r\n", 0);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->bans.size(), 1u);

  for (const std::string empty : {"", "\r\n\r\n", "# a\r\n#b\r\n"}) {
    const auto nothing = parse_facenap_bans(empty, kNow);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->bans.empty() && nothing->expired_lines.empty() && nothing->duplicate_lines.empty());
  }
}

}  // namespace
}  // namespace korvane::facenap
