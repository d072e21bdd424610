#include "storage/accounts/account_lookups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "account_test_fixture.hpp"
#include "storage/accounts/account_level.hpp"
#include "state/client_stats/client_stats.hpp"

namespace korvane::accounts {
namespace {

using testing::AccountStoreTest;
using testing::ok;

class AccountLookupsTest : public AccountStoreTest {};

TEST_F(AccountLookupsTest, PresenceAndAddresses) {
  const AccountId id = add_account("Addr:Shaped", "pw", 2);
  EXPECT_EQ(is_account_enabled(db(), id), true);
  EXPECT_EQ(ok(list_ipv6_shaped_usernames(db())), (std::vector<std::string>{"Addr:Shaped"}));
  run_for("UPDATE user_link_sync SET last_ipv4 = 0, last_ipv6 = '2001:db8::1' WHERE user_id = ?1", id);
  EXPECT_EQ(ok(read_last_address(db(), "addr:shaped")), "2001:db8::1");
  run_for("UPDATE user_link_sync SET last_ipv4 = 117571776 WHERE user_id = ?1", id);
  EXPECT_EQ(ok(read_last_address(db(), "addr:shaped")), "192.0.2.7");
  EXPECT_EQ(ok(read_last_address(db(), "nobody")), std::nullopt);

  const RegisteredUserDetail detail = read_registered_user_detail(db(), id);
  EXPECT_EQ(detail.status, UserDetailStatus::Found);
  EXPECT_EQ(detail.last_address, std::optional<std::string>("192.0.2.7"));

  ASSERT_TRUE(unregister_account(db(), id).has_value());
  EXPECT_EQ(is_account_enabled(db(), id), false);
  EXPECT_EQ(count_users(db()), 1u);
  EXPECT_EQ(read_registered_user_detail(db(), id).status, UserDetailStatus::NotFound);
}

TEST(LastAddressTexts, StoredValues) {
  struct Case {
    std::optional<std::int64_t> ipv4;
    std::optional<std::string> ipv6;
    std::optional<std::string> want_ipv4;
    std::optional<std::string> want_ipv6;
    std::optional<db::StoreErrorKind> error;
  };
  const Case cases[] = {
      {0x0100007F, std::nullopt, "127.0.0.1", std::nullopt, std::nullopt},
      {0, std::string("   "), std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::string("::1"), std::nullopt, "::1", std::nullopt},
      {-1, std::nullopt, std::nullopt, std::nullopt, db::StoreErrorKind::InvalidSchema},
      {0x100000000, std::nullopt, std::nullopt, std::nullopt,
       db::StoreErrorKind::InvalidStoredAccount},
  };
  for (const Case& c : cases) {
    auto texts = last_address_texts(c.ipv4, c.ipv6);
    if (c.error) {
      ASSERT_FALSE(texts.has_value());
      EXPECT_EQ(texts.error().kind(), *c.error);
      continue;
    }
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(texts->ipv4, c.want_ipv4);
    EXPECT_EQ(texts->ipv6, c.want_ipv6);
  }
}

TEST_F(AccountLookupsTest, LevelsInKeyOrder) {
  add_account("beta", "pw", 4);
  add_account("Alpha", "pw", 0);
  EXPECT_EQ(ok(list_registered_users_with_levels(db())),
            (std::vector<std::pair<std::string, std::uint8_t>>{{"Alpha", 0}, {"beta", 4}}));
}

TEST_F(AccountLookupsTest, ClientSoftwareCounts) {
  ASSERT_TRUE(client_stats::count_client_software_login(db(), "  Client 1.0 ").has_value());
  ASSERT_TRUE(client_stats::count_client_software_login(db(), "client 1.0").has_value());
  const std::string forty(40, 'x');
  ASSERT_TRUE(client_stats::count_client_software_login(db(), forty).has_value());
  ASSERT_TRUE(client_stats::count_client_software_login(db(), std::string(32, 'x') + "different")
                  .has_value());
  ASSERT_TRUE(client_stats::count_client_software_login(db(), "Other").has_value());
  using Stats = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(ok(client_stats::list_client_software_stats(db())),
            (Stats{{"Other", 1}, {"Client 1.0", 2}, {std::string(32, 'x'), 2}}));
  EXPECT_EQ(client_stats::client_software_display_name("\xe3\x80\x80日本語\xe3\x80\x80"), "日本語");
}

// The display form: white space (any Unicode white space) trimmed at both ends, then at most 32
// characters, counted as characters (an ill-formed byte is one), never as bytes.
TEST(ClientSoftwareDisplayName, TrimsThenKeepsThirtyTwoCharacters) {
  const std::string kana32 = [] {
    std::string text;
    for (int i = 0; i < 32; ++i) text += "\xe3\x81\x82";  // U+3042, three bytes each
    return text;
  }();
  const std::vector<std::pair<std::string, std::string>> table{
      {"", ""},
      {" \t\xe3\x80\x80 ", ""},
      {"  a b  ", "a b"},
      {std::string(32, 'x'), std::string(32, 'x')},
      {" " + std::string(33, 'x') + " ", std::string(32, 'x')},
      {kana32 + "\xe3\x81\x82", kana32},
      {"\xe3\x80\x80" + kana32 + "\xe3\x80\x80", kana32},
      {std::string(31, 'x') + "\xff" + "tail", std::string(31, 'x') + "\xff"},
      {std::string(31, 'x') + " " + "tail", std::string(31, 'x') + " "},
  };
  for (const auto& [reported, display] : table) {
    EXPECT_EQ(client_stats::client_software_display_name(reported), display) << reported;
  }
}

// A batch counts what its logins would count one by one: new keys in the order first seen, with
// the first display form, and known keys added to.
TEST_F(AccountLookupsTest, ClientSoftwareCountsInOneBatch) {
  ASSERT_TRUE(client_stats::count_client_software_login(db(), "Other").has_value());
  ASSERT_TRUE(client_stats::count_client_software_logins(db(), {"beta 2", "other", " Alpha ", "BETA 2", "alpha"})
                  .has_value());
  ASSERT_TRUE(client_stats::count_client_software_logins(db(), {}).has_value());
  using Stats = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(ok(client_stats::list_client_software_stats(db())),
            (Stats{{"Other", 2}, {"beta 2", 2}, {"Alpha", 2}}));
}

// A burst from one client software (the same name many times, and its other spellings) is
// counted whole under the first display form, whichever spelling came between.
TEST_F(AccountLookupsTest, ClientSoftwareCountsRepeatedNamesInOneBatch) {
  std::vector<std::string> burst(500, "Burst 1.0");
  burst.insert(burst.begin() + 100, " burst 1.0");
  burst.insert(burst.begin() + 200, "Solo");
  burst.insert(burst.begin() + 300, "BURST 1.0");
  ASSERT_TRUE(client_stats::count_client_software_logins(db(), burst).has_value());
  ASSERT_TRUE(client_stats::count_client_software_logins(db(), {"solo", "Burst 1.0"}).has_value());
  using Stats = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(ok(client_stats::list_client_software_stats(db())), (Stats{{"Solo", 2}, {"Burst 1.0", 503}}));
}

// The pending logins: the first add starts a writer, which takes until nothing is left; the add
// after that starts the next one.
TEST(PendingClientSoftwareLogins, OneWriterAtATime) {
  client_stats::PendingClientSoftwareLogins pending;
  EXPECT_TRUE(pending.add("a"));
  EXPECT_FALSE(pending.add("b"));
  EXPECT_EQ(pending.take(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(pending.add("c"));  // the writer has not seen the end yet
  EXPECT_EQ(pending.take(), std::vector<std::string>{"c"});
  EXPECT_TRUE(pending.take().empty());
  EXPECT_TRUE(pending.add("d"));
}

}  // namespace
}  // namespace korvane::accounts
