#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sstream>

#include "../../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "commands/login/consent/policy_rows.hpp"

namespace korvane::login_consent {
namespace {

class LoginConsentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value());
    store_.emplace(ConsentStore{std::move(*opened), [this](std::string_view name) { observed.emplace_back(name); }});
    connection_ = temp_.connect();
    settings.enabled = true;
    settings.accept_phrase = "Agree";
    settings.mistype_ban_attempts = 3;
    settings.mistype_ban_hours = 24;
    settings.retention_days = 30;
  }

  ConsentState state(std::string_view name, std::int64_t now) {
    auto read = load_login_consent_state(*store_, settings, name, now);
    EXPECT_TRUE(read.has_value());
    return read.value_or(ConsentState::NotRequired);
  }
  ConsentReplyOutcome reply(std::string_view name, std::string_view text, std::int64_t now) {
    auto recorded = record_consent_reply_in_store(*store_, settings, name, text, now);
    EXPECT_TRUE(recorded.has_value());
    return recorded.value_or(ConsentReplyOutcome::Disabled);
  }
  std::optional<std::int64_t> banned_until(std::string_view name) {
    auto statement = connection_.statement(kReadConsentStateRow);
    auto row = read_consent_state_row(connection_, statement->get(), consent_subject_key(name));
    return row ? row->banned_until : std::nullopt;
  }

  db::testing::TempDatabase temp_;
  std::optional<ConsentStore> store_;
  db::Connection connection_;
  ConsentSettings settings;
  std::vector<std::string> observed;
};

TEST(ConsentPhrase, Normalisation) {
  const struct {
    std::string_view text;
    std::string_view normal;
  } cases[] = {
      {"Agree", "agree"},
      {"\u3000\uFF21\uFF27\uFF32\uFF25\uFF25 ", "agree"},               // full-width, ideographic space
      {"\uFF76\uFF9E\uFF8A\uFF9F\uFF73\uFF9E", "\u30AC\u30D1\u30F4"},    // ｶﾞﾊﾟｳﾞ
      {"\uFF71\uFF9E", "\u30A2\u309B"},                                 // no voiced ア: the mark stays
      {"\uFF9F", "\u309C"},
      {"\uFF7C\uFF9F", "\u30B7\u309C"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_consent_phrase(c.text), c.normal) << c.text;
}

TEST_F(LoginConsentTest, RepliesBansAndRetention) {
  const std::int64_t now = 1'000'000;
  EXPECT_EQ(state("User", now), ConsentState::Required);
  EXPECT_EQ(reply("User", "agreed", now), ConsentReplyOutcome::Mistyped);
  EXPECT_EQ(reply("user", "nope", now), ConsentReplyOutcome::Mistyped);
  EXPECT_EQ(reply("USER", "no", now), ConsentReplyOutcome::Banned);
  EXPECT_EQ(banned_until("user"), now + 86400);
  EXPECT_EQ(state("User", now + 86399), ConsentState::Banned);
  EXPECT_EQ(state("User", now + 86400), ConsentState::Required);
  // Every further wrong reply renews the ban from its own time.
  EXPECT_EQ(reply("User", "still no", now + 10), ConsentReplyOutcome::Banned);
  EXPECT_EQ(banned_until("user"), now + 10 + 86400);

  EXPECT_EQ(reply("User", "\uFF21\uFF27\uFF32\uFF25\uFF25 ", now), ConsentReplyOutcome::Accepted);
  EXPECT_EQ(banned_until("user"), std::nullopt);
  EXPECT_EQ(state("User", now + 29 * 86400), ConsentState::Approved);
  EXPECT_EQ(state("User", now + 30 * 86400), ConsentState::Required);
  EXPECT_EQ(observed, (std::vector<std::string>{"USER", "User", "User"}));

  // Revoked while a ban runs: Banned; the revocation is told, a second one changes nothing.
  EXPECT_EQ(revoke_login_consent(*store_, "User"), true);
  EXPECT_EQ(revoke_login_consent(*store_, "User"), false);
  EXPECT_EQ(state("User", now), ConsentState::Required);
  for (int i = 0; i < 3; ++i) (void)reply("User", "x", now);
  EXPECT_EQ(state("User", now), ConsentState::Banned);

  settings.mistype_ban_enabled = false;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reply("Calm", "x", now), ConsentReplyOutcome::Mistyped);
  EXPECT_EQ(banned_until("calm"), std::nullopt);

  settings.enabled = false;
  EXPECT_EQ(state("Other", now), ConsentState::NotRequired);
  EXPECT_EQ(reply("Other", "Agree", now), ConsentReplyOutcome::Disabled);
  EXPECT_EQ(banned_until("other"), std::nullopt);
}

TEST_F(LoginConsentTest, LoggedReadsAndRepliesToOtherNames) {
  std::ostringstream lines;
  record_consent_reply(&*store_, settings, "ConsentBot", "Alice", "somebody", "Agree", 5, lines);
  EXPECT_EQ(state("Alice", 5), ConsentState::Required);
  record_consent_reply(&*store_, settings, "ConsentBot", "Alice", "consentbot", "Agree", 5, lines);
  EXPECT_EQ(state("Alice", 5), ConsentState::Approved);
  EXPECT_FALSE(read_consent_state_logged(nullptr, settings, "Alice", lines));
  EXPECT_TRUE(read_consent_state_logged(&*store_, settings, "Bob", lines));
  EXPECT_EQ(lines.str(), "");
  EXPECT_EQ(consent_state_for_user(*store_, settings, "Bob"), ConsentState::Required);
  ASSERT_TRUE(db::execute_batch(connection_, "DROP TABLE login_consent").has_value());
  EXPECT_EQ(consent_state_for_user(*store_, settings, "Bob"), std::nullopt);
  EXPECT_FALSE(read_consent_state_logged(&*store_, settings, "Bob", lines));
  record_consent_reply(&*store_, settings, "ConsentBot", "Alice", "ConsentBot", "Agree", 5, lines);
  EXPECT_EQ(lines.str(), std::string(kConsentStateUnreadableLine) + "\n" + std::string(kConsentReplyNotRecordedLine) + "\n");
}

TEST_F(LoginConsentTest, ConsentStatesOfOnlineUsersWithCompanions) {
  const std::int64_t now = consent_now();
  reply("Approved", "agree", now);
  for (int i = 0; i < 3; ++i) reply("Banned", "no", now);
  const std::vector<std::string> online = {"Approved", "Banned", "Newcomer", "APPROVED"};
  const std::map<std::string, int> companions = {{"approved", 7}, {"newcomer", 9}, {"offline", 1}};
  using Entry = ConsentWithCompanion<int>;
  const std::map<std::string, Entry> expected = {
      {"approved", Entry{ConsentState::Approved, 7}},
      {"banned", Entry{ConsentState::Banned, std::nullopt}},
      {"newcomer", Entry{ConsentState::Required, 9}},
  };
  EXPECT_EQ(collect_consent_states(*store_, settings, online, companions), expected);

  // An unreadable state is none; the companion is still there.
  ASSERT_TRUE(db::execute_batch(connection_, "DROP TABLE login_consent").has_value());
  const std::vector<std::string> one = {"Newcomer"};
  EXPECT_EQ(collect_consent_states(*store_, settings, one, companions),
            (std::map<std::string, Entry>{{"newcomer", Entry{std::nullopt, 9}}}));
}

TEST_F(LoginConsentTest, OneRowReads) {
  ASSERT_TRUE(db::execute_batch(connection_,
                                "INSERT INTO login_consent (subject_key, approved_at, mistyped, banned_until) "
                                "VALUES (X'6E', NULL, 4, NULL)")
                  .has_value());
  auto state_statement = connection_.statement(kReadConsentStateRow);
  auto both_null = read_consent_state_row(connection_, state_statement->get(), "n");
  ASSERT_TRUE(both_null.has_value());
  EXPECT_EQ(*both_null, ConsentStateRow{});
  auto count_statement = connection_.statement(kReadConsentMistypeCount);
  auto count = read_consent_mistype_count(connection_, count_statement->get(), "n");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 4);
  auto missing = read_consent_mistype_count(connection_, count_statement->get(), "m");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, db::SqliteErrorKind::QueryReturnedNoRows);

  // A NULL text reads as none (the stored column cannot hold one; a statement can give one).
  auto null_statement = connection_.statement("SELECT NULL WHERE ?1 IS NOT NULL");
  auto null_text = read_multi_login_section(connection_, null_statement->get(), "multi_login");
  ASSERT_TRUE(null_text.has_value());
  EXPECT_EQ(*null_text, std::nullopt);
  auto section_statement = connection_.statement(kReadMultiLoginSection);
  EXPECT_EQ(read_multi_login_section(connection_, section_statement->get(), "multi_login").error().kind,
            db::SqliteErrorKind::QueryReturnedNoRows);

  auto two = connection_.statement("SELECT mistyped FROM login_consent WHERE subject_key = ?1 OR subject_key = ?2");
  auto refused = read_consent_mistype_count(connection_, two->get(), "n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, db::SqliteErrorKind::InvalidParameterCount);
  EXPECT_EQ(sqlite3_bind_parameter_count(two->get()), 2);
}

}  // namespace
}  // namespace korvane::login_consent
