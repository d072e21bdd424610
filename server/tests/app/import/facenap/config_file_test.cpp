#include "app/import/facenap/file_readers/config_file.hpp"

#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace korvane::facenap {
namespace {

using ConfigKind = FaceNapConfigErrorKind;

TEST(ConfigFile, ReadsSectionsAndKeys) {
  const std::string bytes =
      "; a comment\r\n"                     // line 1
      "\r\n"                                // line 2
      "[ Server ]\r\n"                      // line 3
      "\tKey = a = b \r\n"                  // line 4
      "Empty=\r\n"                          // line 5
      "  ;comment\r\n"                      // line 6
      "Quoted=\"x y\"\r\n"                  // line 7
      "[Server]=x\r\n"                      // line 8: a key named "[Server]"
      "[]\r\n"                              // line 9: a section without a name
      "Wide=\x81\x40v\x81\x40\r\n"          // line 10: full-width spaces stay
      "[\x83\x54\x81\x5b\x83\x6f]\r\n"      // line 11: サーバ
      "key=1";                              // line 12: no line end
  const auto parsed = parse_facenap_config(bytes);
  ASSERT_TRUE(parsed.has_value()) << config_error_text(parsed.error());
  const FaceNapConfig expected{{
      {"Server", {{"Key", "a = b", 4}, {"Empty", "", 5}, {"Quoted", "\"x y\"", 7}, {"[Server]", "x", 8}}},
      {"", {{"Wide", "\u3000v\u3000", 10}}},
      {"\u30b5\u30fc\u30d0", {{"key", "1", 12}}},
  }};
  EXPECT_EQ(*parsed, expected);
  for (const std::string empty : {"", "\r\n\r\n", "; only\r\n  ; comments\r\n"}) {
    const auto nothing = parse_facenap_config(empty);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->sections.empty());
  }
}

TEST(ConfigFile, RefusesTheFirstIrregularLine) {
  const struct {
    std::string bytes;
    FaceNapConfigError error;
    std::string_view text;
  } cases[] = {
      {"[A]\r\nk=1\r\na=b\n", {ConfigKind::BareLineFeed, 3}, "FaceNap config line 3 ends with LF without CR"},
      {"\n", {ConfigKind::BareLineFeed, 1}, "FaceNap config line 1 ends with LF without CR"},
      {std::string("[A]\r\na=\r\0\r\n", 11), {ConfigKind::StrayCarriageReturn, 2},
       "FaceNap config line 2 has CR that is not followed by LF"},
      {"[A]\r\na=b\r", {ConfigKind::StrayCarriageReturn, 2}, "FaceNap config line 2 has CR that is not followed by LF"},
      {std::string("[A]\r\na=\0\r\n", 10), {ConfigKind::NulCharacter, 2}, "FaceNap config line 2 contains NUL"},
      // the encoding is checked before any line
      {"a\n[A]\r\nk=\x82", {ConfigKind::Undecodable}, "FaceNap config is not valid CP932"},
      {"[A]\r\n=1\r\n", {ConfigKind::Malformed, 2}, "FaceNap config line 2 is neither a section nor a key"},
      {"Key\r\n", {ConfigKind::Malformed, 1}, "FaceNap config line 1 is neither a section nor a key"},
      {"[Server] ; note\r\n", {ConfigKind::Malformed, 1}, "FaceNap config line 1 is neither a section nor a key"},
      {"[A]\r\n# comment\r\n", {ConfigKind::Malformed, 2}, "FaceNap config line 2 is neither a section nor a key"},
      {"Key=1\r\n", {ConfigKind::KeyOutsideSection, 1}, "FaceNap config line 1 has a key outside any section"},
      {"[Server]\r\nk=1\r\n\r\n[SERVER]\r\n", {ConfigKind::DuplicateSection, 4, "SERVER", {}, 1},
       "FaceNap config line 4 repeats section [SERVER] (first at line 1)"},
      {"[Server]\r\n[ server ]\r\n", {ConfigKind::DuplicateSection, 2, "server", {}, 1},
       "FaceNap config line 2 repeats section [server] (first at line 1)"},
      {"[Server]\r\nKey=1\r\nKEY = 2\r\n", {ConfigKind::DuplicateKey, 3, "Server", "KEY", 2},
       "FaceNap config line 3 repeats [Server] KEY (first at line 2)"},
      // a '#' line is a key line, so it can repeat a key too
      {"[A]\r\n#x=1\r\n#X=2\r\n", {ConfigKind::DuplicateKey, 3, "A", "#X", 2},
       "FaceNap config line 3 repeats [A] #X (first at line 2)"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_facenap_config(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.bytes;
    EXPECT_EQ(parsed.error(), c.error) << c.bytes;
    EXPECT_EQ(config_error_text(parsed.error()), c.text);
  }
}

TEST(ConfigFile, FoldingIsAsciiOnly) {
  // Ｓ and ｓ (full width) differ; the same key in two sections is fine.
  const auto parsed = parse_facenap_config("[\x82\x72]\r\nk=1\r\n[\x82\x93]\r\nk=2\r\n#k=3\r\n");
  ASSERT_TRUE(parsed.has_value()) << config_error_text(parsed.error());
  ASSERT_EQ(parsed->sections.size(), 2u);
  EXPECT_EQ(parsed->sections[1].entries.size(), 2u);
  EXPECT_EQ(parsed->sections[1].entries[1], (FaceNapConfigEntry{"#k", "3", 5}));
}

TEST(ConfigFile, IdsAndDebugForm) {
  std::ostringstream out;
  out << FaceNapConfigError{ConfigKind::DuplicateKey, 5, "Server", "KEY", 2};
  EXPECT_EQ(out.str(), "DuplicateKey { section: \"Server\", key: \"KEY\", line: 5, first: 2 }");
  EXPECT_EQ(config_error_id(ConfigKind::Malformed), "config-malformed-line");
  EXPECT_EQ(config_error_id(ConfigKind::Undecodable), "config-not-cp932");
}

TEST(ConfigFile, FindsEveryKeyOfALargeSectionThroughItsIndex) {
  // Enough keys to make the index grow several times; every one is still found at its line.
  std::string bytes = "[Big]\r\n";
  for (int i = 0; i < 5000; ++i) bytes += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  const auto config = parse_facenap_config(bytes);
  ASSERT_TRUE(config.has_value());
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "KEY" + std::to_string(i);
    const FaceNapConfigEntry* entry = find_config_entry(*config, "big", key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(entry->line, static_cast<std::uint64_t>(i) + 2);
  }
  EXPECT_EQ(find_config_entry(*config, "Big", "Key5000"), nullptr);
}

TEST(ConfigFile, LooksKeysUpUnderAsciiCaseFolding) {
  const auto config = parse_facenap_config(
      "[Share]\r\n"          // line 1
      "Allow=1\r\n"          // line 2
      "[\x83\x54]\r\n"       // line 3: a section named with katakana SA (CP932 83 54)
      "Allow=0\r\n");        // line 4
  ASSERT_TRUE(config.has_value());
  ASSERT_NE(find_config_entry(*config, "SHARE", "allow"), nullptr);
  EXPECT_EQ(find_config_entry(*config, "SHARE", "allow")->line, 2u);
  EXPECT_EQ(find_config_entry(*config, "\xe3\x82\xb5", "ALLOW")->line, 4u);
  EXPECT_EQ(find_config_entry(*config, "Share", "Deny"), nullptr);
  EXPECT_EQ(find_config_entry(*config, "Other", "Allow"), nullptr);
  // Equality compares the sections and entries, not the index.
  const FaceNapConfig by_hand{{{"Share", {{"Allow", "1", 2}}}, {"\xe3\x82\xb5", {{"Allow", "0", 4}}}}};
  EXPECT_EQ(by_hand, *config);
}

// A key is kept in the index a few lines after its own: a repeat is still the first refusal when
// the next line is refused for another reason, starts a section or ends the file, and when the
// two keys are next to each other or far apart.
TEST(ConfigFile, RepeatedKeyIsRefusedBeforeWhatFollowsIt) {
  const std::string repeat = "[A]\r\nKey=1\r\nkey=2\r\n";  // lines 1 to 3
  const FaceNapConfigError repeated{ConfigKind::DuplicateKey, 3, "A", "key", 2};
  const struct {
    std::string bytes;
    FaceNapConfigError error;
  } cases[] = {
      {repeat, repeated},
      {repeat + "x=1\r\n", repeated},
      {repeat + "x=1\r\ny=2\n", repeated},
      {repeat + "x=1\r\nno equals\r\n", repeated},
      {repeat + "=1\r\n", repeated},
      {repeat + std::string("x=\0\r\n", 5), repeated},
      {repeat + "x=\r", repeated},
      {repeat + "[B]\r\n", repeated},
      {repeat + "[a]\r\n", repeated},
      // the repeat far behind the first, with more keys between than wait for the index
      {"[A]\r\nKey=1\r\nb=\r\nc=\r\nd=\r\ne=\r\nf=\r\ng=\r\nh=\r\ni=\r\nj=\r\nk=\r\nKEY=2\r\nl=\n",
       {ConfigKind::DuplicateKey, 13, "A", "KEY", 2}},
      // the first refusal is the earlier line's, even when a repeat follows it
      {"[A]\r\nk=1\r\nx\r\nk=2\r\n", {ConfigKind::Malformed, 3}},
      {"[A]\r\nk=1\n[A]\r\nk=2\r\n", {ConfigKind::BareLineFeed, 2}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_facenap_config(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.bytes;
    EXPECT_EQ(parsed.error(), c.error) << c.bytes;
  }
}

// Keys are hashed eight bytes at a time: keys of every length up to three words, in either case,
// are found in their own section only, and keys that differ in one byte of their last word are
// different keys.
TEST(ConfigFile, KeysOfEveryLengthAreFoundInTheirOwnSection) {
  const std::string letters = "AbCdEfGhIjKlMnOpQrStUvWx";
  std::string bytes = "[First]\r\n";
  for (std::size_t length = 1; length <= letters.size(); ++length) bytes += letters.substr(0, length) + "=1\r\n";
  bytes += "[Second]\r\n";
  for (std::size_t length = 1; length <= letters.size(); ++length) bytes += letters.substr(0, length - 1) + "#=2\r\n";
  const auto config = parse_facenap_config(bytes);
  ASSERT_TRUE(config.has_value()) << config_error_text(config.error());
  for (std::size_t length = 1; length <= letters.size(); ++length) {
    const std::string key = letters.substr(0, length);
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const std::string other = key.substr(0, length - 1) + "#";
    const FaceNapConfigEntry* first = find_config_entry(*config, "first", upper);
    ASSERT_NE(first, nullptr) << key;
    EXPECT_EQ(first->key, key);
    EXPECT_EQ(first->line, length + 1);
    EXPECT_EQ(find_config_entry(*config, "second", key), nullptr) << key;
    ASSERT_NE(find_config_entry(*config, "SECOND", other), nullptr) << other;
    EXPECT_EQ(find_config_entry(*config, "SECOND", other)->value, "2");
    EXPECT_EQ(find_config_entry(*config, "First", other), nullptr) << other;
  }
  std::string twice = "[A]\r\nLongKeyName_0123=1\r\nlongkeyname_0124=2\r\nLONGKEYNAME_0123=3\r\n";
  const auto repeated = parse_facenap_config(twice);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error(), (FaceNapConfigError{ConfigKind::DuplicateKey, 4, "A", "LONGKEYNAME_0123", 2}));
}

// Names, keys and values view the document's own text, which its copies share.
TEST(ConfigFile, ACopyOutlivesTheDocumentItCameFrom) {
  std::optional<FaceNapConfig> copy;
  {
    std::string bytes = "[Server]\r\nName=\x83\x54\x81\x5b\x83\x6f\r\n";
    auto parsed = parse_facenap_config(bytes);
    ASSERT_TRUE(parsed.has_value());
    copy = *parsed;
    bytes.assign(bytes.size(), 'x');
  }
  const FaceNapConfigEntry* entry = find_config_entry(*copy, "server", "name");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->value, "\u30b5\u30fc\u30d0");
  EXPECT_EQ(copy->sections.front().name, "Server");
}

}  // namespace
}  // namespace korvane::facenap
