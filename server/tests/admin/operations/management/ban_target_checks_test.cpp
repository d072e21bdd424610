// The ban checks made before the ban backend is called: the forbidden characters of a target
// part, the target text built from the two parts, and the add-ban document's target, duration
// and reason rules in their order.

#include "admin/operations/management/ban_target_checks.hpp"

#include <gtest/gtest.h>

namespace korvane::admin_management {
namespace {

TEST(ContainsBanTargetForbiddenChar, Table) {
  const struct {
    std::string_view text;
    bool forbidden;
  } cases[] = {
      {"", false},
      {"   ", false},
      {"alice*", false},
      {"  alice  ", false},
      {"\u3000alice\u00a0", false},  // trimmed as Unicode white space
      {"10.0.0.*", false},
      {"al ice", true},
      {"al!ice", true},
      {"al\"ice", true},
      {"al\tice", true},
      {"al\u0080ice", true},
      {"al\u0085ice", true},
      {"al\u2028ice", true},
      {"al\u3000ice", true},
      {"al\x7f" "ice", true},
      {std::string_view("al\0ice", 6), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains_ban_target_forbidden_char(c.text), c.forbidden) << c.text;
  }
  EXPECT_TRUE(has_blank_or_control(" a b "));
  EXPECT_FALSE(has_blank_or_control(" a!\"b "));
}

TEST(BuildBanTarget, PartsTrimmedAndMissingOnesAny) {
  const struct {
    std::optional<std::string> user;
    std::optional<std::string> address;
    std::optional<std::string> target;
  } cases[] = {
      {"alice", "10.0.0.1", "alice!10.0.0.1"},
      {" alice ", std::nullopt, "alice!*"},
      {std::nullopt, " 10.0.0.1", "*!10.0.0.1"},
      {"", "10.0.0.1", "*!10.0.0.1"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"  ", "", std::nullopt},
      {"*", "*", std::nullopt},
      {" * ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_ban_target(c.user, c.address), c.target) << c.user.value_or("-") << "/" << c.address.value_or("-");
  }
}

admin::AddBanDocument ban(std::optional<std::string> user, std::optional<std::string> address,
                          std::optional<std::uint64_t> duration = std::nullopt, std::string reason = {}) {
  return admin::AddBanDocument{std::move(user), std::move(address), duration, std::move(reason)};
}

TEST(ValidateAddBan, TargetThenDurationThenReason) {
  using R = AddBanRefusal;
  const struct {
    admin::AddBanDocument document;
    std::expected<ValidatedBan, AddBanRefusal> expected;
  } cases[] = {
      {ban("alice", std::nullopt), ValidatedBan{"alice!*", std::nullopt, ""}},
      {ban(" alice ", " 10.0.0.1 ", 0, "  flood  "), ValidatedBan{"alice!10.0.0.1", 0, "flood"}},
      {ban("alice", std::nullopt, 60), ValidatedBan{"alice!*", 60, ""}},
      {ban("alice", std::nullopt, 2147483647), ValidatedBan{"alice!*", 2147483647, ""}},
      {ban(std::nullopt, "2001:db8::1"), ValidatedBan{"*!2001:db8::1", std::nullopt, ""}},
      {ban(std::nullopt, " 2001:DB8::/128 "), ValidatedBan{"*!2001:DB8::/128", std::nullopt, ""}},
      // An address of digits and dots is a dotted quad, a network of one or a range of two.
      {ban(std::nullopt, "10.0.0.0/8"), ValidatedBan{"*!10.0.0.0/8", std::nullopt, ""}},
      {ban(std::nullopt, "10.0.0.0/32"), ValidatedBan{"*!10.0.0.0/32", std::nullopt, ""}},
      {ban(std::nullopt, "10.0.0.1-10.0.0.9"), ValidatedBan{"*!10.0.0.1-10.0.0.9", std::nullopt, ""}},
      {ban(std::nullopt, "10.0.*"), ValidatedBan{"*!10.0.*", std::nullopt, ""}},
      {ban(std::nullopt, "host.example"), ValidatedBan{"*!host.example", std::nullopt, ""}},
      {ban(std::nullopt, "10.0.0.300"), std::unexpected(R::InvalidAddress)},
      {ban(std::nullopt, "999.1.2.3"), std::unexpected(R::InvalidAddress)},
      {ban(std::nullopt, " 10.0.0.0/33 "), std::unexpected(R::InvalidAddress)},
      {ban(std::nullopt, "10.0.0/8"), std::unexpected(R::InvalidAddress)},
      {ban(std::nullopt, "10.0.0.1-10.0.0"), std::unexpected(R::InvalidAddress)},
      {ban("alice", "1.2.3.4.5"), std::unexpected(R::InvalidAddress)},
      {ban(std::nullopt, std::nullopt), std::unexpected(R::InvalidTarget)},
      {ban("  ", ""), std::unexpected(R::InvalidTarget)},
      {ban("*", "*"), std::unexpected(R::InvalidTarget)},
      {ban("al ice", std::nullopt), std::unexpected(R::InvalidTarget)},
      {ban("alice", "10.0.0.1!x"), std::unexpected(R::InvalidTarget)},
      {ban(std::nullopt, "1:2:3"), std::unexpected(R::InvalidTarget)},
      {ban(std::nullopt, "2001:db8::/129"), std::unexpected(R::InvalidTarget)},
      {ban(std::nullopt, "2001:db8::/"), std::unexpected(R::InvalidTarget)},
      {ban(std::nullopt, "10.0.0.1:80"), std::unexpected(R::InvalidTarget)},
      // The target is judged first, then the duration, then the reason.
      {ban("al ice", std::nullopt, 59, "a\nb"), std::unexpected(R::InvalidTarget)},
      {ban("alice", std::nullopt, 59, "a\nb"), std::unexpected(R::InvalidDuration)},
      {ban("alice", std::nullopt, 2147483648), std::unexpected(R::InvalidDuration)},
      {ban("alice", std::nullopt, 18446744073709551615u), std::unexpected(R::InvalidDuration)},
      {ban("alice", std::nullopt, 1), std::unexpected(R::InvalidDuration)},
      {ban("alice", std::nullopt, 60, "a\nb"), std::unexpected(R::InvalidReason)},
      {ban("alice", std::nullopt, std::nullopt, "trailing\r\n"), std::unexpected(R::InvalidReason)},
      {ban("alice", std::nullopt, std::nullopt, "c1\u0085"), std::unexpected(R::InvalidReason)},
      {ban("alice", std::nullopt, std::nullopt, "del\x7f"), std::unexpected(R::InvalidReason)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(validate_add_ban(cases[i].document), cases[i].expected) << "case " << i;
  }
  EXPECT_EQ(error_id(R::InvalidTarget), "invalid_ban_target");
  EXPECT_EQ(error_id(R::InvalidDuration), "invalid_ban_duration");
  EXPECT_EQ(error_id(R::InvalidReason), "invalid_ban_reason");
  EXPECT_EQ(error_id(R::InvalidAddress), "invalid_ban_address");
}

}  // namespace
}  // namespace korvane::admin_management
