// The reissue worker over a real main database: every outcome in its order, the pending row and
// its expiry, the mail and its mailboxes, the row withdrawn when the mail is refused, an address
// changed before the commit, and the temporary password's alphabet and byte rule.

#include "admin/operations/password_recovery/password_reissue_worker.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <tuple>

#include "base/security/password_hash.hpp"
#include "password_recovery_test_support.hpp"
#include "storage/accounts/credentials/password_reissue.hpp"
#include "storage/accounts/credentials/recovery_email.hpp"
#include "storage/db/statement.hpp"

namespace korvane::admin_password_recovery {
namespace {

using testing::RecordingTransport;
using testing::RecoveryDatabase;

constexpr std::int64_t kNow = 1'800'000'000;

class PasswordReissueWorkerTest : public ::testing::Test {
 protected:
  ReissueRequest request(std::string_view key) {
    return ReissueRequest{.database = store.database,
                          .transport = transport,
                          .actor = "Admin",
                          .name_key = std::string(key),
                          .locale = protocol_text::ProtocolLocale::En,
                          .now = kNow};
  }
  ReissueOutcome outcome(const ReissueRequest& r) {
    auto ran = send_password_reissue(r);
    EXPECT_TRUE(ran);
    return ran.value_or(ReissueOutcome::NotCommitted);
  }
  std::optional<accounts::PendingReissue> pending(const accounts::AccountId& id) {
    auto connection = store.database.reader();
    EXPECT_TRUE(connection);
    auto row = accounts::read_pending_reissue(*connection, id);
    EXPECT_TRUE(row);
    return row.value_or(std::nullopt);
  }
  std::int64_t issued_at(const accounts::AccountId& id) {
    auto connection = store.database.reader();
    auto value = db::query_single_row(*connection, "SELECT issued_at FROM password_reissue_pending WHERE user_id = ?1",
                                      {db::BlobView{id}}, db::read_integer_column);
    return value.value_or(-1);
  }
  void set_address(const accounts::AccountId& id, std::string_view address) {
    ASSERT_TRUE(accounts::save_recovery_email(store.database, id, address, "test"));
  }

  RecoveryDatabase store;
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
};

TEST_F(PasswordReissueWorkerTest, TheOutcomesInTheirOrder) {
  const auto user = store.add_account("Alice", 1);
  const auto elite = store.add_account("Root", 5);
  set_address(elite, "root@example.org");
  EXPECT_EQ(outcome(request("nobody")), ReissueOutcome::UnknownTarget);
  EXPECT_EQ(outcome(request("root")), ReissueOutcome::NotPermitted);
  EXPECT_EQ(outcome(request("alice")), ReissueOutcome::NoAddress) << "before SMTP is looked at";
  set_address(user, "alice@example.org");
  EXPECT_EQ(outcome(request("alice")), ReissueOutcome::SmtpUnconfigured);
  EXPECT_TRUE(transport->sent.empty());
  EXPECT_EQ(pending(user), std::nullopt);

  store.configure_smtp();
  transport->outcome = smtp_settings_store::SmtpOutcome::Refused;
  EXPECT_EQ(outcome(request("alice")), ReissueOutcome::SendFailed);
  EXPECT_EQ(pending(user), std::nullopt) << "a refused mail leaves no pending password";

  transport->outcome = smtp_settings_store::SmtpOutcome::Success;
  EXPECT_EQ(outcome(request("alice")), ReissueOutcome::Issued);
  ASSERT_EQ(transport->sent.size(), 2u);
  const auto& mail = transport->sent.back();
  EXPECT_EQ(mail.sender, "noreply@example.org");
  EXPECT_EQ(mail.recipient, "alice@example.org");
  EXPECT_EQ(mail.password, std::optional<std::string>("relay-secret"));
  const auto row = pending(user);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->expires_at, kNow + 900);
  EXPECT_EQ(issued_at(user), kNow);

  // The mailed password is the one whose hash is pending.
  std::string password;
  for (std::size_t at = 0; at + kTemporaryPasswordLength <= mail.body.size(); ++at) {
    const std::string candidate = mail.body.substr(at, kTemporaryPasswordLength);
    if (candidate.find_first_not_of(kTemporaryPasswordAlphabet) != std::string::npos) continue;
    if (security::verify_password_hash(row->temporary_hash, candidate).value_or(false)) password = candidate;
  }
  EXPECT_EQ(password.size(), kTemporaryPasswordLength) << mail.body;

  // A second reissue replaces the first.
  EXPECT_EQ(outcome(request("alice")), ReissueOutcome::Issued);
  const auto second = pending(user);
  ASSERT_TRUE(second);
  EXPECT_NE(second->temporary_hash, row->temporary_hash);
  EXPECT_FALSE(security::verify_password_hash(second->temporary_hash, password).value_or(true));
}

TEST_F(PasswordReissueWorkerTest, AnAddressChangedBeforeTheCommitIsNotCommittedAndNothingIsMailed) {
  const auto user = store.add_account("Bob", 2);
  set_address(user, "bob@example.org");
  store.configure_smtp();
  ReissueRequest r = request("bob");
  // The password is drawn between the address read and the commit.
  bool changed = false;
  r.random = [&]() -> std::optional<std::uint8_t> {
    if (!changed) {
      changed = true;
      set_address(user, "bob@elsewhere.example");
    }
    return 7;
  };
  EXPECT_EQ(outcome(r), ReissueOutcome::NotCommitted);
  EXPECT_EQ(pending(user), std::nullopt);
  EXPECT_TRUE(transport->sent.empty());
}

TEST_F(PasswordReissueWorkerTest, AFailingRandomSourceAbortsTheReissue) {
  const auto user = store.add_account("Carol", 1);
  set_address(user, "carol@example.org");
  store.configure_smtp();
  ReissueRequest r = request("carol");
  r.random = [] { return std::optional<std::uint8_t>(); };
  EXPECT_FALSE(send_password_reissue(r));
  EXPECT_EQ(pending(user), std::nullopt);
}

TEST(TemporaryPasswordTest, BytesFrom224UpAreDrawnAgain) {
  std::deque<std::uint8_t> bytes = {224, 255, 0, 223, 55, 56, 111, 112, 167, 168, 230, 1, 2, 3, 4, 5};
  auto password = generate_temporary_password([&]() -> std::optional<std::uint8_t> {
    const std::uint8_t next = bytes.front();
    bytes.pop_front();
    return next;
  });
  ASSERT_TRUE(password);
  // 0 -> a, 223 -> 223 % 56 = 55 -> 9, 55 -> 9, 56 -> a, 111 -> 9, 112 -> a, 167 -> 9, 168 -> a,
  // then 1 to 4 -> b c d e.
  EXPECT_EQ(password->expose().view(), "a99a9a9abcde");
  EXPECT_EQ(bytes.size(), 1u);

  auto secure = generate_temporary_password();
  ASSERT_TRUE(secure);
  EXPECT_EQ(secure->size(), kTemporaryPasswordLength);
  EXPECT_EQ(std::string(secure->expose().view()).find_first_not_of(kTemporaryPasswordAlphabet), std::string::npos);
  EXPECT_EQ(kTemporaryPasswordAlphabet.size(), 56u);
}

}  // namespace
}  // namespace korvane::admin_password_recovery

namespace korvane::admin_password_recovery {
namespace {

TEST(ReissueOutcomeTest, WordsAndStatuses) {
  const std::tuple<ReissueOutcome, std::string_view, int> table[] = {
      {ReissueOutcome::Issued, "issued", 200},
      {ReissueOutcome::UnknownTarget, "unknown_target", 404},
      {ReissueOutcome::NotPermitted, "not_permitted", 403},
      {ReissueOutcome::NoAddress, "no_address", 409},
      {ReissueOutcome::SmtpUnconfigured, "smtp_unconfigured", 409},
      {ReissueOutcome::SendFailed, "send_failed", 502},
      {ReissueOutcome::NotCommitted, "not_committed", 502},
  };
  for (const auto& [outcome, word, status] : table) {
    EXPECT_EQ(reissue_outcome_word(outcome), word);
    EXPECT_EQ(reissue_outcome_status(outcome), status) << word;
  }
}

}  // namespace
}  // namespace korvane::admin_password_recovery
