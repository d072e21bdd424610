#include "app/import/facenap/file_readers/users_file.hpp"

#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "base/security/credential_form.hpp"

namespace korvane::facenap {
namespace {

// The SlavaNap form of a known password, as the other server stored it.
std::string password_form(std::string_view password) {
  return security::slavanap_encode_password(password).expose().to_string();
}

// One FaceNap-layout line: name, password, level, downloads, uploads, last IP, last seen, state
// bits, points and three fields that are not read.
std::string facenap_line(std::string_view name, std::string_view password, std::string_view level = "1",
                         std::string_view points = "10") {
  return std::string(name) + " " + std::string(password) + " " + std::string(level) + " 3 4 10.0.0.1 1700000000 7 " +
         std::string(points) + " 0 0 0\r\n";
}

// The same in the SlavaNap layout: no points field.
std::string slavanap_line(std::string_view name, std::string_view password) {
  return std::string(name) + " " + std::string(password) + " 2 3 4 10.0.0.1 1700000000 7 0 0 0\r\n";
}

const std::string kUsersHeader = "# version 3\r\n";

TEST(UsersFile, SplitsFields) {
  using Fields = std::vector<std::string_view>;
  const struct {
    std::string_view line;
    Fields fields;
  } cases[] = {
      {"a   b", {"a", "b"}},
      {"  a b  ", {"a", "b"}},
      {"a \"\"", {"a", ""}},
      {"\"two words\" b", {"two words", "b"}},
      {"a\tb c", {"a\tb", "c"}},  // only a space separates
      {"a \"", {"a", ""}},
      {"\"open b", {"\"open b"}},
      {"", {}},
      {" \t ", {}},
      {"a\t b\x01", {"a", "b"}},  // control bytes end a field only beside a space
      {"\"a\"b c", {"a", "b", "c"}},
      {"a \"b c\"", {"a", "b c"}},
      {"\"", {""}},
      {"\"\"", {""}},
      {"a \"b\t", {"a", "\"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_facenap_fields(c.line), c.fields) << c.line;
  // The space search reads eight bytes at a time: a field of every length up to three words
  // ends at its space, bytes 0xA0 and 0x00 (one bit or all bits off a space) are no space.
  for (std::size_t size = 1; size <= 24; ++size) {
    std::string field(size, 'x');
    field[size / 2] = '\xA0';
    if (size > 2) field[1] = '\0';
    const std::string line = field + " " + field + "  y";
    EXPECT_EQ(split_facenap_fields(line), (Fields{field, field, "y"})) << size;
  }
}

// Lines without quotes or control bytes are split sixteen bytes at a time, 64 to a mask: fields
// of every width up to past one mask, after one to three spaces (and before, on odd widths),
// end at their spaces wherever these fall; a quote or a tab far into a long line still counts.
TEST(UsersFile, SplitsLongLinesAtEverySpace) {
  using Fields = std::vector<std::string_view>;
  for (std::size_t width = 1; width <= 70; ++width) {
    for (std::size_t gap = 1; gap <= 3; ++gap) {
      // Bytes 0x7F, 0x81 and 0xA0 are no space and no control byte.
      std::string field(width, 'x');
      field[width / 2] = '\xA0';
      field[width - 1] = width % 3 == 0 ? '\x7F' : '\x81';
      const std::string spaces(gap, ' ');
      const std::string line = (width % 2 == 1 ? spaces : "") + field + spaces + "y" + spaces + field;
      EXPECT_EQ(split_facenap_fields(line), (Fields{field, "y", field})) << width << " " << gap;
    }
  }
  const std::string long_field(70, 'x');
  const struct {
    std::string line;
    Fields fields;
  } cases[] = {
      {long_field + " \"two words\"", {long_field, "two words"}},
      {long_field + " a\tb c", {long_field, "a\tb", "c"}},
      {long_field + " a\t b", {long_field, "a", "b"}},
      {long_field + " \"open", {long_field, "\"open"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_facenap_fields(c.line), c.fields) << c.line;
}

// Every field comes back whole at the ends of its range, after the users of a file are stored
// in their narrow record (a count, a time or the points cut to fewer bits would change here).
TEST(UsersFile, KeepsEachFieldAtTheEndsOfItsRange) {
  struct Case {
    std::string line;
    std::uint64_t downloads, uploads, last_seen;
    std::uint32_t state_bits;
    std::optional<std::int64_t> points;
    Ipv4Octets last_ip;
  };
  const std::string name(300, 'n');
  const std::string longest_form(24, 'p');
  const std::vector<Case> cases = {
      // name, 24-letter form, level 4, largest counts and time, all 32 state bits, lowest points
      {name + " " + longest_form +
           " 4 9223372036854775807 9223372036854775806 255.255.255.255 9223372036854775805 4294967295 "
           "-9223372036854775808 0 0 0\r\n",
       9223372036854775807u, 9223372036854775806u, 9223372036854775805u, 4294967295u,
       std::numeric_limits<std::int64_t>::min(), Ipv4Octets{255, 255, 255, 255}},
      // the same with the highest points
      {name + " " + longest_form + " 0 0 0 0.0.0.0 0 0 9223372036854775807 0 0 0\r\n", 0, 0, 0, 0,
       std::numeric_limits<std::int64_t>::max(), Ipv4Octets{0, 0, 0, 0}},
      // SlavaNap layout: no points at all, not a zero
      {name + " " + longest_form + " 0 1 2 1.2.3.4 3 4 0 0 0\r\n", 1, 2, 3, 4, std::nullopt, Ipv4Octets{1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    // Blank lines first, so that the user's line number is past what a byte or a short holds.
    const auto parsed = parse_facenap_users(kUsersHeader + std::string(70000, '\n') + c.line);
    ASSERT_TRUE(parsed.has_value()) << c.line;
    ASSERT_EQ(parsed->users.size(), 1u) << c.line;
    const FaceNapUserRecord& user = parsed->users[0];
    EXPECT_EQ(parsed->name_of(user), name);
    EXPECT_EQ(parsed->password_of(user), longest_form);
    EXPECT_EQ(user.downloads, c.downloads);
    EXPECT_EQ(user.uploads, c.uploads);
    EXPECT_EQ(user.last_seen, c.last_seen);
    EXPECT_EQ(user.state_bits, c.state_bits);
    EXPECT_EQ(user.points(), c.points);
    EXPECT_EQ(user.last_ip, c.last_ip);
    EXPECT_EQ(user.line, 70002u);
  }
}

// Names whose decoding is longer than the whole file (half-width kana: one byte each in CP932,
// three in UTF-8) grow the name store as they come, and every name still reads back whole.
TEST(UsersFile, KeepsNamesLongerDecodedThanTheFile) {
  const std::string pw = password_form("secret1");
  std::string file = kUsersHeader;
  std::vector<std::string> names;
  for (int user = 0; user < 3; ++user) {
    // A digit, then 1,000 bytes of ｱ (0xB1), U+FF71, three bytes each once decoded.
    file += facenap_line(std::to_string(user) + std::string(1000, '\xB1'), pw);
    std::string name = std::to_string(user);
    for (int i = 0; i < 1000; ++i) name += "\uFF71";
    names.push_back(std::move(name));
  }
  const auto parsed = parse_facenap_users(file);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_GT(parsed->name_store.size(), file.size());
  ASSERT_EQ(parsed->users.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(parsed->name_of(parsed->users[i]), names[i]) << i;
    EXPECT_EQ(parsed->password_of(parsed->users[i]), pw) << i;
  }
}

TEST(UsersFile, ReadsBothLayouts) {
  const std::string password = password_form("secret1");
  const auto facenap = parse_facenap_users(kUsersHeader +
                                           // テスト (CP932), password form, level 1, 3 down, 4 up, 10.0.0.1, seen, bits 7, points -5
                                           facenap_line("\x83\x65\x83\x58\x83\x67", password, "1", "-5"));
  ASSERT_TRUE(facenap.has_value()) << users_error_text(facenap.error());
  EXPECT_EQ(facenap->layout, FaceNapLayout::FaceNap);
  ASSERT_EQ(facenap->users.size(), 1u);
  const FaceNapUserRecord& user = facenap->users[0];
  EXPECT_EQ(facenap->name_of(user), "\u30c6\u30b9\u30c8");
  EXPECT_EQ(facenap->password_of(user), password);
  EXPECT_EQ(user.level, 1);
  EXPECT_EQ(user.downloads, 3u);
  EXPECT_EQ(user.uploads, 4u);
  EXPECT_EQ(user.last_ip, (Ipv4Octets{10, 0, 0, 1}));
  EXPECT_EQ(user.last_seen, 1700000000u);
  EXPECT_EQ(user.state_bits, 7u);
  EXPECT_EQ(user.points(), -5);
  EXPECT_EQ(user.line, 2u);
  EXPECT_TRUE(facenap->issues.empty());

  // name, password form, level 2, 3 down, 4 up, IP, seen, bits 7, then three fields not read
  const auto slavanap = parse_facenap_users(kUsersHeader + slavanap_line("\"bob smith\"", password));
  ASSERT_TRUE(slavanap.has_value());
  EXPECT_EQ(slavanap->layout, FaceNapLayout::SlavaNap);
  ASSERT_EQ(slavanap->users.size(), 1u);
  EXPECT_EQ(slavanap->name_of(slavanap->users[0]), "bob smith");
  EXPECT_EQ(slavanap->users[0].points(), std::nullopt);

  // The ninth field of a SlavaNap line is not read, whatever it holds.
  const auto unread = parse_facenap_users(kUsersHeader + "carol " + password + " 2 3 4 10.0.0.1 0 7 x y z\r\n");
  ASSERT_TRUE(unread.has_value());
  EXPECT_TRUE(unread->issues.empty());
  ASSERT_EQ(unread->users.size(), 1u);
}

TEST(UsersFile, FileFaults) {
  const std::string ok = facenap_line("alice", password_form("a"));
  const struct {
    std::string bytes;
    FaceNapUsersError error;
  } cases[] = {
      {"", {FaceNapUsersErrorKind::MissingVersionHeader}},
      {"# only a comment\r\n", {FaceNapUsersErrorKind::MissingVersionHeader}},
      {"#version 3\r\n" + ok, {FaceNapUsersErrorKind::MissingVersionHeader}},  // a comment, not a header
      {"# version 4\r\n", {FaceNapUsersErrorKind::UnsupportedVersion}},
      {"# version 2\r\n", {FaceNapUsersErrorKind::UnsupportedVersion}},
      {"# Version 3.0\r\n", {FaceNapUsersErrorKind::UnsupportedVersion}},
      {"# version3\r\n", {FaceNapUsersErrorKind::UnsupportedVersion}},
      {kUsersHeader + ok + "# version 4\r\n", {FaceNapUsersErrorKind::UnsupportedVersion}},
      // line 2: ten fields
      {kUsersHeader + "a b 1 0 0 10.0.0.1 0 0 0 0\r\n", {FaceNapUsersErrorKind::UnknownLayout, 2, 10}},
      // line 2 has 11 fields (SlavaNap), line 3 has 12
      {kUsersHeader + slavanap_line("a", "x") + ok, {FaceNapUsersErrorKind::MixedLayout, 3, 12, 2, 11}},
      // the layout is checked even on a line that would be dropped
      {kUsersHeader + ok + "bob x 9 0 0 10.0.0.1 0 0 0 0 0\r\n", {FaceNapUsersErrorKind::MixedLayout, 3, 11, 2, 12}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_facenap_users(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.bytes;
    EXPECT_EQ(parsed.error(), c.error) << c.bytes;
  }
  EXPECT_EQ(users_error_text({FaceNapUsersErrorKind::MixedLayout, 3, 12, 2, 11}),
            "FaceNap users line 3 has 12 fields but line 2 has 11");
  EXPECT_EQ(users_error_text({FaceNapUsersErrorKind::UnknownLayout, 2, 10}),
            "FaceNap users line 2 has 10 fields, which is neither the FaceNap nor the SlavaNap layout");
  EXPECT_EQ(users_error_id(FaceNapUsersErrorKind::MissingVersionHeader), "users-missing-version-3-header");
}

TEST(UsersFile, LineIssues) {
  const std::string pw = password_form("known password");
  using K = FaceNapUserIssueKind;
  const struct {
    std::string line;  // one data line after the header, at line 2
    std::optional<FaceNapUserIssue> issue;
    bool imported;
  } cases[] = {
      {facenap_line("a", pw, "4"), std::nullopt, true},
      {facenap_line("a", pw, "+3"), std::nullopt, true},
      {facenap_line("a", pw, "5"), FaceNapUserIssue{K::ConsoleLevel, {}, {}, 2}, false},
      {facenap_line("a", pw, "6"), FaceNapUserIssue{K::InvalidLevel, {}, {}, 2}, false},
      {facenap_line("a", pw, "-1"), FaceNapUserIssue{K::InvalidNumber, "level", {}, 2}, false},
      {facenap_line("a", pw, "3a"), FaceNapUserIssue{K::InvalidNumber, "level", {}, 2}, false},
      {facenap_line("a", pw, "\"\""), FaceNapUserIssue{K::InvalidNumber, "level", {}, 2}, false},
      {facenap_line("a", pw, "1", "x"), FaceNapUserIssue{K::InvalidNumber, "points", {}, 2}, false},
      {facenap_line("a", pw, "1", "9223372036854775808"), FaceNapUserIssue{K::InvalidNumber, "points", {}, 2}, false},
      {facenap_line("\x82", pw), FaceNapUserIssue{K::UndecodableName, {}, {}, 2}, false},
      // 14 and 25 letters, an upper-case letter, a digit, empty: imported without a password
      {facenap_line("a", "abcdefghijklmn"), FaceNapUserIssue{K::UnusablePassword, {}, {}, 2}, true},
      {facenap_line("a", "abcdefghijklmnopabcdefghi"), FaceNapUserIssue{K::UnusablePassword, {}, {}, 2}, true},
      {facenap_line("a", "abcdefghijklmnoP"), FaceNapUserIssue{K::UnusablePassword, {}, {}, 2}, true},
      {facenap_line("a", "abcdefghijklmno1"), FaceNapUserIssue{K::UnusablePassword, {}, {}, 2}, true},
      {facenap_line("a", "\"\""), FaceNapUserIssue{K::UnusablePassword, {}, {}, 2}, true},
      {facenap_line("a", "abcdefghijklmno"), std::nullopt, true},           // 15 letters
      {facenap_line("a", "abcdefghijklmnopabcdefgh"), std::nullopt, true},  // 24 letters
      // name, pw, level, downloads, uploads, last IP, last seen, state bits, points, unread x3
      {"a " + pw + " 1 x 0 10.0.0.1 0 0 0 0 0 0", FaceNapUserIssue{K::InvalidNumber, "downloads", {}, 2}, false},
      {"a " + pw + " 1 0 +x 10.0.0.1 0 0 0 0 0 0", FaceNapUserIssue{K::InvalidNumber, "uploads", {}, 2}, false},
      {"a " + pw + " 1 0 0 192.168.001.1 0 0 0 0 0 0", FaceNapUserIssue{K::InvalidIpAddress, {}, {}, 2}, false},
      {"a " + pw + " 1 0 0 1.2.3 0 0 0 0 0 0", FaceNapUserIssue{K::InvalidIpAddress, {}, {}, 2}, false},
      {"a " + pw + " 1 0 0 1.2.3.256 0 0 0 0 0 0", FaceNapUserIssue{K::InvalidIpAddress, {}, {}, 2}, false},
      {"a " + pw + " 1 0 0 10.0.0.1 9223372036854775808 0 0 0 0 0",
       FaceNapUserIssue{K::InvalidNumber, "last_seen", {}, 2}, false},
      {"a " + pw + " 1 0 0 10.0.0.1 0 4294967296 0 0 0 0", FaceNapUserIssue{K::InvalidNumber, "state_bits", {}, 2},
       false},
      {"a " + pw + " 1 0 0 10.0.0.1 9223372036854775807 4294967295 0 0 0 0", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_facenap_users(kUsersHeader + c.line);
    ASSERT_TRUE(parsed.has_value()) << c.line;
    if (c.issue) {
      ASSERT_EQ(parsed->issues.size(), 1u) << c.line;
      EXPECT_EQ(parsed->issues[0], *c.issue) << c.line;
    } else {
      EXPECT_TRUE(parsed->issues.empty()) << c.line;
    }
    EXPECT_EQ(parsed->users.size(), c.imported ? 1u : 0u) << c.line;
    // A line that is not imported keeps no name.
    EXPECT_EQ(parsed->name_store, c.imported ? "a" : "") << c.line;
    if (c.imported && c.issue) {
      EXPECT_FALSE(parsed->users[0].has_password()) << c.line;
    }
  }
}

TEST(UsersFile, PasswordForm) {
  const struct {
    std::string_view field;
    bool form;
  } cases[] = {
      {"abcdefghijklmno", true},            // 15
      {"pppppppppppppppppppppppp", true},   // 24
      {"abcdefghijklmnopabcdefghi", false},  // 25
      {"abcdefghiqklmnopabcd", false},       // 'q' (0x71) where only the middle eight bytes see it
      {"abcdefgh`jklmnopabcd", false},       // '`' (0x60), the same
      {"abcdefghijklmn\xE1", false},         // 'a' with its high bit set, in the last byte only
      {"abcdefghijklmnoP", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_slavanap_password_form(c.field), c.form) << c.field;
}

TEST(UsersFile, DuplicateNamesUnderTheNameFold) {
  const std::string pw = password_form("pw");
  const std::string bytes = kUsersHeader +
                            facenap_line("Alice", pw) +         // line 2: accepted
                            facenap_line("bob", pw, "9") +      // line 3: dropped, takes no name
                            facenap_line("ALICE", "bad") +      // line 4: duplicate, not also unusable
                            facenap_line("\xC4\xD7", pw) +      // line 5: half-width kana, accepted
                            facenap_line("BOB", pw) +           // line 6: accepted
                            facenap_line("\x83\x41", pw) +      // line 7: ア
                            facenap_line("\x82\x60", pw) +      // line 8: full-width Ａ
                            facenap_line("\x82\x81", pw) +      // line 9: full-width ａ, a duplicate of line 8
                            facenap_line("carol", pw) +         // line 10: its own key, accepted
                            facenap_line("Carol", pw) +         // line 11: folded, a duplicate of line 10
                            facenap_line("\x83\x41", pw);       // line 12: ア again, a duplicate of line 7
  const auto parsed = parse_facenap_users(bytes);
  ASSERT_TRUE(parsed.has_value());
  using K = FaceNapUserIssueKind;
  const std::vector<FaceNapUserIssue> issues{
      {K::InvalidLevel, {}, {}, 3},
      {K::DuplicateName, {}, 2, 4},
      {K::DuplicateName, {}, 8, 9},
      {K::DuplicateName, {}, 10, 11},
      {K::DuplicateName, {}, 7, 12},
  };
  EXPECT_EQ(parsed->issues, issues);
  std::vector<std::uint64_t> lines;
  std::vector<std::string_view> names;
  for (const auto& user : parsed->users) {
    lines.push_back(user.line);
    names.push_back(parsed->name_of(user));
  }
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{2, 5, 6, 7, 8, 10}));
  // A dropped duplicate leaves no trace in the names of the users kept after it.
  EXPECT_EQ(names, (std::vector<std::string_view>{"Alice", "\uFF84\uFF97", "BOB", "\u30A2", "\uFF21", "carol"}));
  // Nor does a line dropped after its name was decoded: the store holds the kept names alone.
  EXPECT_EQ(parsed->name_store, "Alice\uFF84\uFF97BOB\u30A2\uFF21carol");
}

TEST(UsersFile, HeaderCommentsAndLineEnds) {
  const std::string pw = password_form("pw");
  const std::string bytes = facenap_line("early", pw) +  // line 1: before the header
                            "x\r\n"                      // line 2: one byte, ignored
                            "\r\n"                       // line 3: empty
                            "# VERSION 3\n"              // line 4: the header, LF alone
                            "# a comment\r\n"            // line 5
                            " # " + pw + " 1 0 0 10.0.0.1 0 0 0 0 0 0\n" +  // line 6: a data line named "#"
                            "# version 3\r\n" +          // line 7: the header again
                            facenap_line("late", pw).substr(0, facenap_line("late", pw).size() - 2);  // line 8, no end
  const auto parsed = parse_facenap_users(bytes);
  ASSERT_TRUE(parsed.has_value()) << users_error_text(parsed.error());
  ASSERT_EQ(parsed->issues.size(), 1u);
  EXPECT_EQ(parsed->issues[0], (FaceNapUserIssue{FaceNapUserIssueKind::BeforeVersionHeader, {}, {}, 1}));
  ASSERT_EQ(parsed->users.size(), 2u);
  EXPECT_EQ(parsed->name_of(parsed->users[0]), "#");
  EXPECT_EQ(parsed->users[0].line, 6u);
  EXPECT_EQ(parsed->name_of(parsed->users[1]), "late");
  EXPECT_EQ(parsed->users[1].line, 8u);

  const auto header_only = parse_facenap_users(kUsersHeader);
  ASSERT_TRUE(header_only.has_value());
  EXPECT_EQ(header_only->layout, FaceNapLayout::None);
  EXPECT_TRUE(header_only->users.empty());
}

}  // namespace
}  // namespace korvane::facenap
