#include <gtest/gtest.h>

#include <sstream>

#include "../db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "storage/policy_lists/password_denylist.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"

namespace korvane::policy_lists {
namespace {

using Texts = std::vector<std::string>;

class PolicyListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    connection_ = temp_.connect();
  }

  Texts stored(std::string_view select) {
    auto rows = db::query_rows(connection_, select, {}, db::read_text_column);
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(Texts{});
  }

  db::testing::TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  db::Connection connection_;
};

TEST_F(PolicyListsTest, PasswordDenyListReplaceLoadAndMatch) {
  PasswordDenyList list = empty_password_denylist(*database_);
  ASSERT_TRUE(replace_password_denylist(list, {"abc", "ABC", "abc", "  "}).has_value());
  EXPECT_EQ(stored("SELECT password_text FROM password_deny_entries ORDER BY sort_order"), (Texts{"abc", "ABC", "  "}));
  EXPECT_EQ(list.entries(), (Texts{"abc", "ABC", "  "}));
  PasswordDenyList copy = list;
  EXPECT_TRUE(password_denylist_contains(copy, "ABC"));
  EXPECT_FALSE(password_denylist_contains(copy, "Abc"));

  // An empty entry changes nothing.
  EXPECT_EQ(replace_password_denylist(list, {"x", ""}), std::unexpected(TextListFailure::InvalidEntry));
  EXPECT_EQ(list.entries(), (Texts{"abc", "ABC", "  "}));

  // Rows load in sort_order, without repeats.
  ASSERT_TRUE(db::execute_batch(connection_,
                                "DELETE FROM password_deny_entries; INSERT INTO password_deny_entries VALUES "
                                "(5, 'late'), (1, 'dup'), (3, 'dup'), (0, 'first')")
                  .has_value());
  auto loaded = load_password_denylist(*database_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->entries(), (Texts{"first", "dup", "late"}));

  ASSERT_TRUE(replace_password_denylist(list, {}).has_value());
  EXPECT_EQ(stored("SELECT password_text FROM password_deny_entries"), Texts{});
  EXPECT_FALSE(password_denylist_contains(list, "abc"));
}

TEST_F(PolicyListsTest, PasswordAcceptable) {
  PasswordDenyList list = empty_password_denylist(*database_);
  ASSERT_TRUE(replace_password_denylist(list, {"secret", "\u30D1\u30B9"}).has_value());  // パス
  const struct {
    std::string_view password;
    bool utf8;
    bool with_list;
    bool acceptable;
  } cases[] = {
      {"fine", true, true, true},
      {"secret", true, true, false},
      {"Secret", true, true, true},              // the list matches byte for byte
      {"secret", true, false, true},             // no list
      {"alice", true, true, false},              // the user name
      {"ALICE", false, false, false},            // ASCII letters folded
      {"\xFF\xFE", true, false, false},          // not UTF-8
      {"\x83\x70\x83\x58", false, true, false},  // パス in CP932, on the list once decoded
      {"\x83\x70", false, true, true},           // パ
      {"\x81", false, false, false},              // a lone CP932 lead byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(password_acceptable(c.with_list ? &list : nullptr, c.password, "Alice", c.utf8), c.acceptable)
        << c.password << (c.utf8 ? " utf8" : " cp932");
  }
}

TEST_F(PolicyListsTest, FailedLoadAndPoisonedLock) {
  ASSERT_TRUE(db::execute_batch(connection_, "DROP TABLE password_deny_entries").has_value());
  std::ostringstream lines;
  PasswordDenyList list = load_password_denylist_or_empty(*database_, lines);
  EXPECT_EQ(lines.str(), "KORVANE_PASSWORD_DENYLIST_DEGRADED load error=password deny list storage failed\n");
  EXPECT_EQ(list.entries(), Texts{});
  EXPECT_FALSE(password_denylist_contains(list, "anything"));

  UserIdBlacklist fragments = empty_user_id_blacklist(*database_);
  ASSERT_TRUE(replace_user_id_blacklist(fragments, {"bad"}).has_value());
  fragments.poison_for_test();
  EXPECT_FALSE(user_id_blacklisted(fragments, "bad"));
  EXPECT_EQ(replace_user_id_blacklist(fragments, {"worse"}), std::unexpected(TextListFailure::LockUnavailable));
  EXPECT_EQ(stored("SELECT fragment_text FROM user_id_deny_entries"), Texts{"worse"});  // committed all the same
}

TEST_F(PolicyListsTest, UserIdBlacklistMatchesLoweredFragments) {
  UserIdBlacklist list = empty_user_id_blacklist(*database_);
  ASSERT_TRUE(replace_user_id_blacklist(list, {"Admin", "ab", "AB", "ab", "ΟΔΟΣ"}).has_value());
  EXPECT_EQ(list.entries(), (Texts{"Admin", "ab", "AB", "ΟΔΟΣ"}));
  const struct {
    std::string_view user_id;
    bool blacklisted;
  } cases[] = {
      {"xadminx", true}, {"ADMIN", true}, {"Administrator", true}, {"adm1n", false},
      {"xABy", true},    {"a-b", false},  {"ΟΔΟΣ", true},          {"οδος", true},
  };
  for (const auto& c : cases) EXPECT_EQ(user_id_blacklisted(list, c.user_id), c.blacklisted) << c.user_id;
  EXPECT_EQ(user_id_blacklist_message(TextListFailure::InvalidEntry), "user id blacklist entry is not usable");
}

}  // namespace
}  // namespace korvane::policy_lists
