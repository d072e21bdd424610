#include "storage/accounts/user_name_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::accounts {
namespace {

// "あ" takes three bytes in UTF-8 and has a CP932 code.
constexpr std::string_view kHiraganaA = "\xE3\x81\x82";

std::string repeat(std::string_view part, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append(part);
  return out;
}

TEST(ValidateUserName, AcceptsAndRefusesByMode) {
  struct Case {
    std::string name;
    UserNameMode mode;
    bool accepted;
  };
  const std::vector<Case> cases{
      {repeat("a", 50), UserNameMode::Ascii, true},
      {repeat("a", 51), UserNameMode::Ascii, false},
      {"", UserNameMode::Ascii, false},
      {"", UserNameMode::Extended, false},
      {"user_01", UserNameMode::Ascii, true},
      {"[x]", UserNameMode::Ascii, true},
      {"a{b}", UserNameMode::Ascii, true},
      {"$-@^", UserNameMode::Ascii, true},
      {"a.b", UserNameMode::Ascii, false},
      {"a b", UserNameMode::Ascii, false},
      {"a\\b", UserNameMode::Ascii, false},
      {"ab!", UserNameMode::Ascii, false},
      {std::string(kHiraganaA), UserNameMode::Ascii, false},
      {repeat(kHiraganaA, 16) + "ab", UserNameMode::Extended, true},
      {repeat(kHiraganaA, 17), UserNameMode::Extended, false},
      {"taro" + std::string(kHiraganaA), UserNameMode::Extended, true},
      {"taro\xE3\x80\x80" + std::string(kHiraganaA), UserNameMode::Extended, false},
      {"x{\\RTF1", UserNameMode::Extended, false},
      {"x{\\rTf", UserNameMode::Extended, false},
      {"a.b", UserNameMode::Extended, true},
      {"ab!", UserNameMode::Extended, false},
      {"a\"b", UserNameMode::Extended, true},
      {"a\x7f", UserNameMode::Extended, false},
      {"a\tb", UserNameMode::Extended, false},
      {"1.2.3.4", UserNameMode::Extended, false},
      {"10.*", UserNameMode::Extended, false},
      {"::1", UserNameMode::Extended, false},
      {"2001:db8::/32", UserNameMode::Extended, false},
      {"1234", UserNameMode::Extended, true},
      {"smile\xF0\x9F\x98\x80", UserNameMode::Extended, false},
      {"bad\xFF", UserNameMode::Extended, false},
  };
  for (const auto& c : cases) {
    const auto result = validate_user_name(c.name, c.mode);
    EXPECT_EQ(result.has_value(), c.accepted)
        << c.name << " mode=" << static_cast<int>(c.mode);
    if (!result) {
      EXPECT_EQ(result.error().kind(), db::StoreErrorKind::InvalidAccountInput);
    }
  }
}

}  // namespace
}  // namespace korvane::accounts
