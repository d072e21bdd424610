#include "settings/documents/name_lookup.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace korvane::open_nap_settings {
namespace {

constexpr std::array<std::string_view, 7> kNames = {
    "MBAN", "Kill", "Ärger", "sixteen-bytes-ab", "seventeen-bytes-x", "Twin", "twin",
};

TEST(FindNameIgnoringAsciiCase, MatchesAsTheListSpellsIt) {
  struct Case {
    std::string_view sought;
    std::optional<std::string_view> found;
  };
  const Case cases[] = {
      {"mban", "MBAN"},
      {"KILL", "Kill"},
      {"Ärger", "Ärger"},
      {"äRGER", std::nullopt},  // non-ASCII letters are not folded
      {"Kil", std::nullopt},    // a prefix has another length
      {"SIXTEEN-bytes-AB", "sixteen-bytes-ab"},
      {"Seventeen-Bytes-X", "seventeen-bytes-x"},
      {"sXventeen-bytes-x", std::nullopt},  // differs in the 2nd byte, inside the first block
      {"seventeen-bytes-y", std::nullopt},  // differs in the last byte, the overlapping block
      {"TWIN", "Twin"},         // the earlier of two equal entries
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_name_ignoring_ascii_case(kNames, c.sought), c.found) << c.sought;
  }
}

TEST(FindNameIgnoringAsciiCase, EmptyListAndEmptyEntry) {
  EXPECT_EQ(find_name_ignoring_ascii_case({}, "x"), std::nullopt);
  EXPECT_EQ(find_name_ignoring_ascii_case({}, ""), std::nullopt);
  constexpr std::array<std::string_view, 2> with_empty = {"a", ""};
  EXPECT_EQ(find_name_ignoring_ascii_case(with_empty, ""), std::optional<std::string_view>(""));
}

TEST(EqualIgnoringAsciiCaseWide, AgreesWithTheByteComparison) {
  // Every length from 16 to 40, with one byte changed at each position: the wide comparison
  // must see the change wherever it is, and ignore ASCII case changes.
  for (std::size_t length = 16; length <= 40; ++length) {
    std::string base(length, 'a');
    for (std::size_t i = 0; i < length; ++i) base[i] = static_cast<char>('a' + i % 26);
    for (std::size_t at = 0; at < length; ++at) {
      std::string upper = base;
      upper[at] = static_cast<char>(upper[at] - 32);
      EXPECT_TRUE(equal_ignoring_ascii_case_wide(base, upper)) << length << " " << at;
      std::string other = base;
      other[at] = '#';
      EXPECT_FALSE(equal_ignoring_ascii_case_wide(base, other)) << length << " " << at;
    }
  }
}

}  // namespace
}  // namespace korvane::open_nap_settings
