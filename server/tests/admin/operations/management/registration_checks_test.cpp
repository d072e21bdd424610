// The reasons a console registration is refused for its name, told apart in their order, and
// the error id of each.

#include "admin/operations/management/registration_checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvane::admin_management {
namespace {

using accounts::UserNameMode;
using R = RegistrationRefusal;

TEST(RegistrationNameRefusal, EachReasonToldApart) {
  const struct {
    std::string name;
    UserNameMode mode;
    std::optional<RegistrationRefusal> expected;
  } cases[] = {
      {"alice", UserNameMode::Ascii, std::nullopt},
      {std::string(50, 'a'), UserNameMode::Ascii, std::nullopt},
      {"\xe3\x81\x82\xe3\x81\x84", UserNameMode::Extended, std::nullopt},
      {"", UserNameMode::Ascii, R::NameMissing},
      {"", UserNameMode::Extended, R::NameMissing},
      {std::string(51, 'a'), UserNameMode::Ascii, R::NameTooLong},
      {std::string(300, 'a'), UserNameMode::Extended, R::NameTooLong},
      {"\xe3\x81\x82\xe3\x81\x84", UserNameMode::Ascii, R::NameNotAscii},
      {"<b>x</b>", UserNameMode::Ascii, R::NameInvalid},
      {"two words", UserNameMode::Ascii, R::NameInvalid},
      {"10.0.0.1", UserNameMode::Extended, R::NameInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(registration_name_refusal(c.name, c.mode), c.expected) << c.name;
  EXPECT_EQ(error_id(R::NameMissing), "username_required");
  EXPECT_EQ(error_id(R::NameTooLong), "username_too_long");
  EXPECT_EQ(error_id(R::NameNotAscii), "username_not_ascii");
  EXPECT_EQ(error_id(R::NameInvalid), "invalid_username");
  EXPECT_EQ(error_id(R::NameTaken), "username_taken");
}

}  // namespace
}  // namespace korvane::admin_management
