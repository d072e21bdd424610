#include "app/import/facenap/config_keys/config_values.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace korvane::facenap {
namespace {

using testing::config_of;
using Kind = ConfigValueProblemKind;

LocatedValue value_of(std::string_view text, std::uint64_t line = 7) { return {{"Test", "Key"}, text, line}; }

TEST(ConfigValues, LooksKeysUpUnderAsciiCaseFolding) {
  const auto config = config_of({
      "[share]",        // line 1: section written in lower case
      "ALLOW=1",        // line 2
      "[Other]",        // line 3
      "Allow=0",        // line 4: the same key in another section
  });
  const auto allow = locate_config_value(config, {"Share", "Allow"});
  ASSERT_TRUE(allow.has_value());
  EXPECT_EQ(allow->value, "1");
  EXPECT_EQ(allow->line, 2u);
  EXPECT_EQ(allow->key, (IniKeyRef{"Share", "Allow"}));  // the import's spelling, not the file's
  EXPECT_EQ(locate_config_value(config, {"Other", "allow"})->line, 4u);
  EXPECT_FALSE(locate_config_value(config, {"Share", "MaxShare"}).has_value());
  EXPECT_FALSE(locate_config_value(config, {"Missing", "Allow"}).has_value());
  // Folding is ASCII only: a full-width letter is another name.
  EXPECT_FALSE(locate_config_value(config, {"\xef\xbd\x93hare", "Allow"}).has_value());

  const IniKeyRef keys[] = {{"Share", "Allow"}, {"Share", "MaxShare"}, {"Other", "Allow"}};
  EXPECT_EQ(count_present_keys(keys, config), 2u);
}

TEST(ConfigValues, ParsesIniIntegers) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> value;
    IniIntegerFailure failure = IniIntegerFailure::NotANumber;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"-42", -42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt, IniIntegerFailure::OutOfRange},
      {"-9223372036854775809", std::nullopt, IniIntegerFailure::OutOfRange},
      {"99999999999999999999999", std::nullopt, IniIntegerFailure::OutOfRange},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1-", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_ini_integer(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, *c.value);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.failure);
    }
  }
  // Both failures are one problem to the key readers.
  EXPECT_EQ(read_integer_key(value_of("9223372036854775808")).error(),
            (FaceNapConfigValueError{7, ConfigValueProblem::of(Kind::NotDecimalInteger), {"Test", "Key"}}));
}

enum class Bound { OneTo15, Below1024, OneTo65535, U32, PositiveU32 };

// The problem a bounded reader gives, none when it takes the text.
std::optional<Kind> bounded_problem(Bound bound, std::string_view text) {
  const auto problem = [](const auto& result) -> std::optional<Kind> {
    if (result) return std::nullopt;
    return result.error().problem.kind;
  };
  switch (bound) {
    case Bound::OneTo15: return problem(read_key_1_to_15(value_of(text)));
    case Bound::Below1024: return problem(read_key_below_1024(value_of(text)));
    case Bound::OneTo65535: return problem(read_key_1_to_65535(value_of(text)));
    case Bound::U32: return problem(read_u32_key(value_of(text)));
    case Bound::PositiveU32: return problem(read_positive_u32_key(value_of(text)));
  }
  return std::nullopt;
}

TEST(ConfigValues, BoundedReadersRefuseOutsideTheirRange) {
  const struct {
    Bound bound;
    std::string_view text;
    std::optional<Kind> expected;
  } cases[] = {
      {Bound::OneTo15, "15", std::nullopt},
      {Bound::OneTo15, "16", Kind::OutOfRange},
      {Bound::OneTo15, "0", Kind::OutOfRange},
      {Bound::Below1024, "0", std::nullopt},
      {Bound::Below1024, "1023", std::nullopt},
      {Bound::Below1024, "1024", Kind::OutOfRange},
      {Bound::Below1024, "-1", Kind::OutOfRange},
      {Bound::OneTo65535, "65535", std::nullopt},
      {Bound::OneTo65535, "65536", Kind::OutOfRange},
      {Bound::OneTo65535, "x", Kind::NotDecimalInteger},
      {Bound::U32, "0", std::nullopt},
      {Bound::U32, "4294967296", Kind::OutOfRange},
      {Bound::PositiveU32, "4294967295", std::nullopt},
      {Bound::PositiveU32, "0", Kind::OutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.bound)) + " " + std::string(c.text));
    EXPECT_EQ(bounded_problem(c.bound, c.text), c.expected);
  }
}

TEST(ConfigValues, FlagsAndFlagPairs) {
  for (const std::string_view bad : {"", "00", " 1", "1 ", "yes", "2"}) {
    // The reader sees the trimmed value; " 1" and "1 " reach it only through the tests.
    EXPECT_EQ(read_flag(value_of(bad)).error().problem.kind, Kind::NotZeroOrOne) << bad;
  }
  EXPECT_FALSE(*read_flag(value_of("0")));
  EXPECT_TRUE(*read_flag(value_of("1")));

  constexpr IniKeyRef kFirst{"Other", "KankinEnabled"};
  constexpr IniKeyRef kSecond{"Other2", "KankinEnabled"};
  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    std::optional<bool> value;
    std::optional<FaceNapConfigValueError> error;
  } cases[] = {
      {"only the first", {"[Other]", "KankinEnabled=1"}, std::nullopt, std::nullopt},
      {"only the second", {"[Other2]", "KankinEnabled=0"}, std::nullopt, std::nullopt},
      {"equal", {"[Other]", "KankinEnabled=1", "[Other2]", "KankinEnabled=1"}, true, std::nullopt},
      {"different",
       {"[Other]", "KankinEnabled=1", "[Other2]", "KankinEnabled=0"},  // the second at line 4
       std::nullopt,
       FaceNapConfigValueError{4, ConfigValueProblem::naming(Kind::DiffersFrom, kFirst), kSecond}},
      {"a bad first",
       {"[Other]", "KankinEnabled=yes", "[Other2]", "KankinEnabled=x"},
       std::nullopt,
       FaceNapConfigValueError{2, ConfigValueProblem::of(Kind::NotZeroOrOne), kFirst}},
      {"a bad second alone",
       {"[Other2]", "KankinEnabled=x"},
       std::nullopt,
       FaceNapConfigValueError{2, ConfigValueProblem::of(Kind::NotZeroOrOne), kSecond}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_paired_flag_keys(config_of(c.lines), kFirst, kSecond);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << config_value_error_text(result.error());
      EXPECT_EQ(*result, c.value);
    }
  }
  const auto different = read_paired_flag_keys(config_of({"[Other]", "KankinEnabled=1", "[Other2]", "KankinEnabled=0"}),
                                               kFirst, kSecond);
  EXPECT_TRUE(config_value_error_text(different.error()).ends_with("differs from [Other] KankinEnabled"));
}

TEST(ConfigValues, ShareThresholds) {
  constexpr IniKeyRef kKey{"Share", "SearchDomShare"};
  EXPECT_EQ(*read_share_threshold_key(config_of({"[Share]"}), kKey, 1000), (ShareThreshold{true, 1000}));
  EXPECT_EQ(*read_share_threshold_key(config_of({"[Share]", "SearchDomShare=0"}), kKey, 1000), (ShareThreshold{false, 0, true}));
  EXPECT_EQ(*read_share_threshold_key(config_of({"[Share]", "SearchDomShare=25"}), kKey, 1000), (ShareThreshold{true, 25, true}));
  EXPECT_EQ(read_share_threshold_key(config_of({"[Share]", "SearchDomShare=-1"}), kKey, 1000).error().problem.kind,
            Kind::OutOfRange);
  EXPECT_EQ(read_share_threshold_key(config_of({"[Share]", "SearchDomShare=1k"}), kKey, 1000).error().problem.kind,
            Kind::NotDecimalInteger);
}

TEST(ConfigValues, PrecheckOfLengthAndQuotes) {
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string_view kKanji = "\xe6\xbc\xa2";      // U+6F22, two CP932 bytes
  const std::string_view kHalfKana = "\xef\xbd\xb1";   // U+FF71 half-width katakana A, one byte
  const struct {
    const char* name;
    std::string value;
    std::optional<Kind> problem;
  } cases[] = {
      {"1024 double-byte characters: 2048 bytes", repeat(kKanji, 1024), Kind::LongerThanReadBuffer},
      {"1023 double-byte and one ASCII: 2047", repeat(kKanji, 1023) + "a", std::nullopt},
      {"2048 half-width kana: 2048 bytes", repeat(kHalfKana, 2048), Kind::LongerThanReadBuffer},
      {"2047 half-width kana", repeat(kHalfKana, 2047), std::nullopt},
      {"2046 kana and one kanji: 2048", repeat(kHalfKana, 2046) + std::string(kKanji), Kind::LongerThanReadBuffer},
      {"U+0080 counts one byte", repeat("\xc2\x80", 2047), std::nullopt},
      {"double quotes", "\"abc\"", Kind::EnclosedInQuotes},
      {"apostrophes", "'abc'", Kind::EnclosedInQuotes},
      {"two double quotes alone", "\"\"", Kind::EnclosedInQuotes},
      {"a double quote and an apostrophe", "\"abc'", std::nullopt},
      {"one quote", "\"", std::nullopt},
      {"empty", "", std::nullopt},
      {"a quote inside", "a\"b\"c", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = precheck_config_value(value_of(c.value, 3));
    if (c.problem) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), (FaceNapConfigValueError{3, ConfigValueProblem::of(*c.problem), {"Test", "Key"}}));
    } else {
      EXPECT_TRUE(checked.has_value());
    }
  }
}

TEST(ConfigValues, PrecheckOfAValueReadFromTheFile) {
  // 2,048 half-width katakana A (CP932 B1, one byte each) after "Key=" on line 2.
  const auto config = testing::config_of({"[Test]", "Key=" + std::string(2048, '\xb1')});
  const auto value = locate_config_value(config, {"Test", "Key"});
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(precheck_config_value(*value).error(),
            (FaceNapConfigValueError{2, ConfigValueProblem::of(Kind::LongerThanReadBuffer), {"Test", "Key"}}));
  const auto shorter = testing::config_of({"[Test]", "Key=" + std::string(2047, '\xb1')});
  EXPECT_TRUE(precheck_config_value(*locate_config_value(shorter, {"Test", "Key"})).has_value());
  // The reader keeps the quotes of a quoted value, which the check then refuses.
  const auto quoted = testing::config_of({"[Test]", "Key=\"abc\""});
  EXPECT_EQ(precheck_config_value(*locate_config_value(quoted, {"Test", "Key"})).error().problem.kind,
            Kind::EnclosedInQuotes);
}

TEST(ConfigValues, RefusalsOfASettingsOperation) {
  const struct {
    FaceNapConfigValueError error;
    std::string_view text;
  } cases[] = {
      {reject_server_name_key(std::nullopt), "FaceNap config [Server] ReportHost: was rejected by Korvane"},
      {reject_server_name_key(6), "FaceNap config [Server] ReportHost (line 6) was rejected by Korvane"},
      {reject_login_pass_hash(4), "FaceNap config [Server] LoginPass (line 4) is not an acceptable password"},
      {reject_login_pass_reparse(4), "FaceNap config [Server] LoginPass (line 4) was rejected by Korvane"},
      {reject_client_block_rules(9), "FaceNap config [Blocked] Floodster (line 9) was rejected by Korvane"},
      {reject_key(2, {"Channels", "FloodRepeat"}), "FaceNap config [Channels] FloodRepeat (line 2) was rejected by Korvane"},
  };
  for (const auto& c : cases) EXPECT_EQ(config_value_error_text(c.error), c.text);
}

TEST(ConfigValues, MachineHostName) {
  EXPECT_EQ(accept_machine_host_name(std::string_view("relay\0junk", 10)), "relay");
  EXPECT_EQ(accept_machine_host_name("\xe3\x82\xb5\xe3\x83\xbc\xe3\x83\x90"), "\xe3\x82\xb5\xe3\x83\xbc\xe3\x83\x90");
  EXPECT_EQ(accept_machine_host_name("re\tlay"), std::nullopt);
  EXPECT_EQ(accept_machine_host_name("re\xc2\x85lay"), std::nullopt);  // U+0085
  EXPECT_EQ(accept_machine_host_name("re\xfflay"), std::nullopt);      // not UTF-8
}

}  // namespace
}  // namespace korvane::facenap
