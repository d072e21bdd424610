// The mail address rule, one table: trimming, every refusal in its order, the length limits and
// the forms of local part and domain.

#include "settings/smtp/mail_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane::smtp_settings_store {
namespace {

using R = MailAddressRefusal;

TEST(MailAddressTest, TheTable) {
  struct Case {
    std::string text;
    std::expected<std::string, MailAddressRefusal> expected;
  };
  const std::string local64(64, 'l');
  const std::string domain_for_254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(61, 'c');
  const Case cases[] = {
      {"  user@example.org  ", "user@example.org"},
      {"a@b", "a@b"},
      {"first.last+tag@mail-1.example", "first.last+tag@mail-1.example"},
      {"!#$%&'*+-/=?^_`{|}~@x", "!#$%&'*+-/=?^_`{|}~@x"},
      {"   ", std::unexpected(R::Empty)},
      {"", std::unexpected(R::Empty)},
      {std::string("a\0b@x", 5), std::unexpected(R::Nul)},
      {"a@x\r\nBcc: b@y", std::unexpected(R::LineBreak)},
      {"a@x\n", std::unexpected(R::LineBreak)},
      {"a\tb@x", std::unexpected(R::Control)},
      {"a\x7F@x", std::unexpected(R::Control)},
      {"jos\xC3\xA9@x", std::unexpected(R::NonAscii)},
      {local64 + "@" + domain_for_254, local64 + "@" + domain_for_254},  // 254 bytes
      {local64 + "@" + domain_for_254 + "c", std::unexpected(R::TooLong)},
      {local64 + "l@x", std::unexpected(R::LocalTooLong)},
      {"a@@b", std::unexpected(R::Malformed)},
      {"a@b@c", std::unexpected(R::Malformed)},
      {"ab", std::unexpected(R::Malformed)},
      {"@b", std::unexpected(R::Malformed)},
      {".a@b", std::unexpected(R::Malformed)},
      {"a.@b", std::unexpected(R::Malformed)},
      {"a..b@c", std::unexpected(R::Malformed)},
      {"a b@c", std::unexpected(R::Malformed)},
      {"a@-b.c", std::unexpected(R::Malformed)},
      {"a@b-.c", std::unexpected(R::Malformed)},
      {"a@b..c", std::unexpected(R::Malformed)},
      {"a@" + std::string(64, 'd'), std::unexpected(R::Malformed)},
      {"a@" + std::string(63, 'd'), "a@" + std::string(63, 'd')},
      {"a@b_c", std::unexpected(R::Malformed)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_mail_address(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace korvane::smtp_settings_store
