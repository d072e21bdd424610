#include "commands/login/decision/login_credential_tasks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "../../../storage/accounts/account_test_fixture.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "storage/accounts/credentials/password_reissue.hpp"
#include "storage/accounts/credentials/recovery_email.hpp"
#include "storage/accounts/friend_accounts.hpp"
#include "storage/bans/ban_store.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::login {
namespace {

using accounts::testing::AccountStoreTest;
using accounts::testing::ok;
namespace out = login_outcome;

class RecordingAuditLog : public LoginAuditLog {
 public:
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view,
                           AuditActionOutcome outcome, std::uint64_t) override {
    entries.push_back(std::string(actor) + " " + std::string(action) +
                      (outcome == AuditActionOutcome::Success ? " success" : " rejected"));
  }
  std::vector<std::string> entries;
};

class FixedCryptId : public CryptIdVerifier {
 public:
  explicit FixedCryptId(std::string password) : password_(std::move(password)) {}
  bool verify_facenap_cryptid_password(std::string_view, std::string_view password) override {
    return password == password_;
  }

 private:
  std::string password_;
};

template <class T>
std::size_t index_of() {
  return LoginVerificationOutcome(T{}).index();
}

class LoginCredentialTasksTest : public AccountStoreTest {
 protected:
  LoginVerificationRequest request(std::string_view nick, std::string_view password) {
    LoginVerificationRequest r{nullptr,
                               db(),
                               std::string(nick),
                               encoding::lowercase_chars(nick),
                               secret(password),
                               LoginPeer{*accounts::LoginAddress::parse("192.0.2.7"), 4000},
                               *accounts::LoginAddress::parse("192.0.2.7"),
                               std::chrono::system_clock::time_point(std::chrono::seconds(1000)),
                               window,
                               true,
                               {},
                               nullptr,
                               std::nullopt,
                               false,
                               false,
                               false,
                               false,
                               {}};
    return r;
  }

  std::size_t outcome_of(LoginVerificationRequest r) {
    auto decided = verify_login_request(std::move(r));
    EXPECT_TRUE(decided.has_value()) << (decided ? "" : decided.error().debug_string());
    return decided ? decided->index() : std::variant_npos;
  }

  void ban(std::string_view user, std::string_view address) {
    bans::NewBan ban;
    ban.id = next_id();
    ban.id[1] = 0xB;
    if (!user.empty()) ban.username = std::string(user);
    if (!address.empty()) ban.ip_address = std::string(address);
    ban.admin = "op";
    ban.reason = "test";
    ban.banned_at_utc = "1970-01-01T00:00:01Z";
    ban.banned_at = 1;
    auto inserted = bans::insert_ban(db(), ban);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().debug_string();
  }

  std::shared_ptr<RecentAddressWindow> window = std::make_shared<RecentAddressWindow>();
};

TEST_F(LoginCredentialTasksTest, PrivilegedFriendSkipsWindowPresetAndBans) {
  const accounts::AccountId id = add_account("Pal", "pw", 0);
  ASSERT_EQ(accounts::set_friend_account(db(), id, true), true);
  add_account("Plain", "pw", 1);
  first_sighting_in_window(*window, *accounts::LoginAddress::parse("192.0.2.7"), true);
  ban("", "192.0.2.7");

  auto friendly = request("Pal", "pw");
  friendly.preset_refusal = PresetRefusal{"a", "b", 1};
  auto decided = verify_login_request(std::move(friendly));
  ASSERT_TRUE(decided.has_value());
  ASSERT_TRUE(std::holds_alternative<out::AcceptedRegistered>(*decided));
  EXPECT_EQ(std::get<out::AcceptedRegistered>(*decided).method, CredentialMethod::Direct);

  EXPECT_EQ(outcome_of(request("Plain", "pw")), index_of<out::ReconnectTooSoon>());
  auto rate = request("Pal", "pw");
  rate.new_login_rate_limit_reached = true;
  EXPECT_EQ(outcome_of(std::move(rate)), index_of<out::NewLoginRateLimited>());
}

TEST_F(LoginCredentialTasksTest, OrderOfTheRegisteredDecision) {
  const accounts::AccountId disabled = add_account("Disabled", "pw", 1);
  run_for("UPDATE users SET enabled = 0 WHERE id = ?1", disabled);
  add_account("Member", "pw", 1);
  ban("disabled", "");
  ban("member", "");

  EXPECT_EQ(outcome_of(request("Disabled", "pw")), index_of<out::CredentialRejected>());
  EXPECT_EQ(outcome_of(request("Member", "pw")), index_of<out::Banned>());

  auto denied = request("Member", "pw");
  denied.deny_always = true;
  EXPECT_EQ(outcome_of(std::move(denied)), index_of<out::AccessRefused>());
}

TEST_F(LoginCredentialTasksTest, WrongPasswordsAndRegisteredOnly) {
  add_account("Owner", "right", 2);
  EXPECT_EQ(outcome_of(request("Owner", "wrong")), index_of<out::CredentialRejected>());
  auto only = request("Owner", "wrong");
  only.deny_bad_auth = true;
  EXPECT_EQ(outcome_of(std::move(only)), index_of<out::AccessRefused>());
  auto same_ip = request("Owner", "right");
  same_ip.same_address_limit_reached = true;
  EXPECT_EQ(outcome_of(std::move(same_ip)), index_of<out::TooManySameIp>());

  auto cryptid = request("Owner", "facenap");
  cryptid.cryptid = std::make_shared<FixedCryptId>("facenap");
  auto decided = verify_login_request(std::move(cryptid));
  ASSERT_TRUE(decided.has_value() && std::holds_alternative<out::AcceptedRegistered>(*decided));
  EXPECT_EQ(std::get<out::AcceptedRegistered>(*decided).method, CredentialMethod::CryptId);
}

TEST_F(LoginCredentialTasksTest, SlavanapAccountsAcceptThePasswordNotItsForm) {
  const protocol::SecretBytes form = security::slavanap_encode_password(std::string_view("linked"));
  add_account("Remote", form.expose().view(), 1, true);
  auto decided = verify_login_request(request("Remote", "linked"));
  ASSERT_TRUE(decided.has_value() && std::holds_alternative<out::AcceptedRegistered>(*decided));
  EXPECT_EQ(std::get<out::AcceptedRegistered>(*decided).method, CredentialMethod::SlavanapForm);
  EXPECT_EQ(outcome_of(request("Remote", form.expose().view())),
            index_of<out::CredentialRejected>());
}

TEST_F(LoginCredentialTasksTest, ExpiredReissueIsAuditedAndTheNormalPasswordWorks) {
  const accounts::AccountId id = add_account("Late", "normal", 2);
  ASSERT_TRUE(accounts::save_recovery_email(db(), id, "l@example.org", "admin").has_value());
  ASSERT_EQ(
      accounts::issue_password_reissue(db(), id, "l@example.org", "$argon2id$x", 1, 900, "admin"),
      true);
  auto log = std::make_shared<RecordingAuditLog>();
  auto r = request("Late", "normal");
  r.operation_log = log;
  EXPECT_EQ(outcome_of(std::move(r)), index_of<out::AcceptedRegistered>());
  EXPECT_EQ(log->entries,
            (std::vector<std::string>{"Late authentication.password.reissue.consumed rejected"}));
}

TEST_F(LoginCredentialTasksTest, UnregisteredNicknames) {
  auto plain = request("Guest", "");
  plain.same_address_limit_reached = true;
  plain.common_password.level = 1;
  EXPECT_EQ(outcome_of(std::move(plain)), index_of<out::AcceptedUnregistered>());

  auto only = request("Guest", "");
  only.deny_bad_auth = true;
  EXPECT_EQ(outcome_of(std::move(only)), index_of<out::AccessRefused>());

  const std::string common = ok(security::hash_password(std::string_view("letmein")));
  auto required = request("Guest", "nope");
  required.common_password = CommonPassword{common, 1, 0};
  EXPECT_EQ(outcome_of(std::move(required)), index_of<out::CommonPasswordMismatch>());
  auto right = request("Guest", "letmein");
  right.common_password = CommonPassword{common, 1, 0};
  EXPECT_EQ(outcome_of(std::move(right)), index_of<out::AcceptedWithCommonPassword>());

  auto mapped = request("Guest", "");
  mapped.peer.address = *accounts::LoginAddress::parse("::ffff:192.0.2.7");
  first_sighting_in_window(*window, *accounts::LoginAddress::parse("192.0.2.7"), true);
  EXPECT_EQ(outcome_of(std::move(mapped)), index_of<out::ReconnectTooSoon>());
}

TEST_F(LoginCredentialTasksTest, FirstLoginClaimsAnAccountWithoutPassword) {
  const accounts::AccountId id = add_account("Fresh", "x", 1);
  ASSERT_TRUE(accounts::clear_account_password(db(), id, "admin").has_value());
  auto decided = verify_login_request(request("Fresh", "chosen"));
  ASSERT_TRUE(decided.has_value() && std::holds_alternative<out::AcceptedRegistered>(*decided));
  const auto& accepted = std::get<out::AcceptedRegistered>(*decided);
  ASSERT_TRUE(accepted.claim.has_value());
  EXPECT_EQ(accepted.claim->kind, PasswordClaimKind::NullPassword);
  // The decision itself writes nothing: the claim after admission stores the password.
  EXPECT_EQ(outcome_of(request("Fresh", "other")), index_of<out::AcceptedRegistered>());
  ASSERT_EQ(accounts::claim_seen_credential(db(), id, "chosen", accepted.claim->seen),
            accounts::ClaimResult::Changed);
  EXPECT_EQ(outcome_of(request("Fresh", "other")), index_of<out::CredentialRejected>());
  EXPECT_EQ(outcome_of(request("Fresh", "chosen")), index_of<out::AcceptedRegistered>());
}

TEST_F(LoginCredentialTasksTest, ALoginWithNothingToRedeemOrClaimNeitherWritesNorTakesTheClock) {
  const accounts::AccountId id = add_account("Steady", "pw", 1);
  ASSERT_TRUE(accounts::save_recovery_email(db(), id, "s@example.org", "admin").has_value());
  const std::uint64_t clock = db().clock().value();
  // The writer stays lent out for the whole decision: a login that needed it would wait.
  std::promise<void> taken, release;
  std::thread holder([&] {
    auto writer = db().writer();
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();
  EXPECT_EQ(outcome_of(request("Steady", "pw")), index_of<out::AcceptedRegistered>());
  EXPECT_EQ(outcome_of(request("Steady", "wrong")), index_of<out::CredentialRejected>());
  EXPECT_EQ(outcome_of(request("Nobody", "")), index_of<out::AcceptedUnregistered>());
  release.set_value();
  holder.join();
  EXPECT_EQ(db().clock().value(), clock);

  // A pending reissue that the password does not match writes nothing either.
  const std::string temporary = ok(security::hash_password(std::string_view("temp")));
  ASSERT_EQ(accounts::issue_password_reissue(db(), id, "s@example.org", temporary, 1, 5000, "admin"),
            true);
  EXPECT_EQ(outcome_of(request("Steady", "pw")), index_of<out::AcceptedRegistered>());
  EXPECT_EQ(db().clock().value(), clock);
  // The temporary password is redeemed under the clock and then logs in.
  EXPECT_EQ(outcome_of(request("Steady", "temp")), index_of<out::AcceptedRegistered>());
  EXPECT_EQ(db().clock().value(), clock + 2);
}

TEST_F(LoginCredentialTasksTest, BooleanChecks) {
  const protocol::SecretBytes form = security::slavanap_encode_password(std::string_view("real"));
  const accounts::AccountId id = add_account("Ghost", form.expose().view(), 1, true);
  const accounts::AccountId other = next_id();
  EXPECT_EQ(check_login_password(db(), "nobody", secret("x")), PasswordVerdict::NoAccount);
  EXPECT_EQ(check_login_password(db(), "ghost", secret("real")), PasswordVerdict::Match);
  EXPECT_EQ(check_login_password(db(), "ghost", secret("fake")), PasswordVerdict::Mismatch);
  EXPECT_EQ(verify_ghost_owner_password(db(), "ghost", secret("real"), id), true);
  EXPECT_EQ(verify_ghost_owner_password(db(), "ghost", secret("real"), other), false);
  EXPECT_EQ(verify_current_password(db(), id, "ghost", secret("real"), nullptr, id), false);
}

// The registered-login decision in its order (account, friend mark, enabled, bans, reissue,
// password) and the access-rule flags, as the authentication outcome the login pipeline acts on.
TEST_F(LoginCredentialTasksTest, AuthenticationOutcomes) {
  add_account("Member", "pw", 1);
  run_for("UPDATE users SET enabled = 0 WHERE id = ?1", add_account("Disabled", "pw", 1));
  add_account("Banned", "pw", 1);
  const accounts::AccountId pal = add_account("Pal", "pw", 0);
  ASSERT_EQ(accounts::set_friend_account(db(), pal, true), true);
  add_account("Op", "pw", 2);
  const accounts::AccountId fresh = add_account("Fresh", "x", 1);
  ASSERT_TRUE(accounts::clear_account_password(db(), fresh, "admin").has_value());
  add_account("Imported", "unusable", 1);
  const accounts::AccountId reissued = add_account("Reissued", "old", 1);
  ASSERT_TRUE(accounts::save_recovery_email(db(), reissued, "r@example.org", "admin").has_value());
  const std::string temporary = ok(security::hash_password(std::string_view("temp")));
  ASSERT_EQ(accounts::issue_password_reissue(db(), reissued, "r@example.org", temporary, 1, 5000, "admin"),
            true);
  for (std::string_view banned : {"disabled", "banned", "pal", "op"}) ban(banned, "");

  using K = AuthenticationKind;
  using C = RejectionCode;
  constexpr std::optional<PasswordClaimKind> kNoClaim;
  const struct {
    std::string_view nick;
    std::string_view password;
    bool deny_always;
    bool deny_bad_auth;
    bool allow_unregistered;
    K kind;
    std::optional<C> code;
    std::optional<PasswordClaimKind> claim;
  } cases[] = {
      {"Member", "pw", false, false, true, K::Authenticated, {}, kNoClaim},
      {"Member", "wrong", false, false, true, K::Rejected, C::WrongPassword, kNoClaim},
      {"Member", "wrong", false, true, true, K::AccessRestricted, C::InvalidLogin, kNoClaim},
      {"Member", "pw", false, true, true, K::Authenticated, {}, kNoClaim},
      {"Member", "pw", true, false, true, K::AccessRestricted, C::InvalidLogin, kNoClaim},
      {"Nobody", "any", false, false, true, K::Authenticated, {}, kNoClaim},
      {"Nobody", "any", false, true, true, K::AccessRestricted, C::InvalidLogin, kNoClaim},
      {"Nobody", "any", false, false, false, K::UnregisteredRefused, C::AccountNotFound, kNoClaim},
      {"Nobody", "any", true, false, false, K::AccessRestricted, C::InvalidLogin, kNoClaim},
      // Enabled is decided before the bans and the password.
      {"Disabled", "pw", false, false, true, K::Rejected, C::AccountDisabled, kNoClaim},
      {"Disabled", "wrong", false, false, true, K::Rejected, C::AccountDisabled, kNoClaim},
      // Bans before the password; privileged accounts (a friend, level 2) are not matched.
      {"Banned", "wrong", false, false, true, K::Banned, C::InvalidLogin, kNoClaim},
      {"Pal", "pw", false, false, true, K::Authenticated, {}, kNoClaim},
      {"Op", "pw", false, false, true, K::Authenticated, {}, kNoClaim},
      {"Op", "wrong", false, false, true, K::Rejected, C::WrongPassword, kNoClaim},
      // A redeemed reissue is the password now; an empty credential accepts and asks a claim.
      {"Reissued", "temp", false, false, true, K::Authenticated, {}, kNoClaim},
      {"Fresh", "anything", false, false, true, K::Authenticated, {}, PasswordClaimKind::NullPassword},
      {"Imported", "cryptid", false, false, true, K::Authenticated, {}, PasswordClaimKind::FacenapCryptid},
      {"Imported", "other", false, false, true, K::Rejected, C::WrongPassword, kNoClaim},
  };
  for (const auto& c : cases) {
    auto r = request(c.nick, c.password);
    r.recent_addresses = nullptr;
    r.deny_always = c.deny_always;
    r.deny_bad_auth = c.deny_bad_auth;
    r.allow_unregistered = c.allow_unregistered;
    r.cryptid = std::make_shared<FixedCryptId>("cryptid");
    auto decided = verify_login_request(std::move(r));
    ASSERT_TRUE(decided.has_value()) << c.nick;
    const AuthenticationOutcome outcome = authentication_outcome(*decided);
    EXPECT_EQ(outcome.kind, c.kind) << c.nick << " " << c.password;
    EXPECT_EQ(outcome.code, c.code) << c.nick << " " << c.password;
    std::optional<PasswordClaimKind> claim;
    if (const auto* accepted = std::get_if<out::AcceptedRegistered>(&*decided); accepted && accepted->claim) {
      claim = accepted->claim->kind;
    }
    EXPECT_EQ(claim, c.claim) << c.nick << " " << c.password;
  }
}

TEST(AuthenticationOutcome, ReasonWords) {
  EXPECT_EQ(reason_word(LoginFailureReason::WrongPassword), "wrong_password");
  EXPECT_EQ(reason_word(LoginFailureReason::AccessRestricted), "access_restricted");
  EXPECT_EQ(reason_word(LoginFailureReason::Other), "other");
  EXPECT_EQ(authentication_outcome(out::UnregisteredRefused{}).reason, std::nullopt);
  EXPECT_EQ(authentication_outcome(out::CredentialRejected{out::CredentialRejected::kDisabled}).reason,
            LoginFailureReason::AccountDisabled);
}

}  // namespace
}  // namespace korvane::login

namespace korvane::login {
namespace {

// The in-memory decision answers only where it can, and then exactly as the store's decision of
// the same request; everything else (a registered name, a ban, a hash) it leaves to the store.
TEST_F(LoginCredentialTasksTest, TheInMemoryDecisionAgreesWithTheStoresOrLeavesItToTheStore) {
  add_account("Member", "pw");
  ban("marked", "");
  first_sighting_in_window(*window, *accounts::LoginAddress::parse("192.0.2.99"), true);
  auto common_hash = security::hash_password("common");
  ASSERT_TRUE(common_hash.has_value());

  // Before anything was read, the snapshots are unknown: the store decides.
  auto cold = request("stranger", "x");
  EXPECT_FALSE(decide_login_in_memory(cold).has_value());
  ASSERT_TRUE(verify_login_request(request("stranger", "x")).has_value());  // reads them

  const auto in_window = [](LoginVerificationRequest& r) {
    r.peer.address = *accounts::LoginAddress::parse("192.0.2.99");
  };
  const struct {
    const char* what;
    const char* nick;
    std::function<void(LoginVerificationRequest&)> adjust;
    bool in_memory;
  } cases[] = {
      {"a name without an account", "stranger", [](auto&) {}, true},
      {"deny-always", "stranger", [](auto& r) { r.deny_always = true; }, true},
      {"deny-bad-auth", "stranger", [](auto& r) { r.deny_bad_auth = true; }, true},
      {"members only", "stranger", [](auto& r) { r.allow_unregistered = false; }, true},
      {"reconnecting too soon", "stranger", in_window, true},
      {"new-login rate", "stranger", [](auto& r) { r.new_login_rate_limit_reached = true; }, true},
      {"preset refusal", "stranger", [](auto& r) { r.preset_refusal = PresetRefusal{"a", "b", 1}; }, true},
      {"common password without a hash", "stranger", [](auto& r) { r.common_password.mode = 1; }, true},
      {"common password, same address full", "stranger",
       [](auto& r) {
         r.common_password.mode = 1;
         r.same_address_limit_reached = true;
       },
       true},
      {"common password to verify", "stranger",
       [&](auto& r) {
         r.common_password.mode = 1;
         r.common_password.hash = *common_hash;
       },
       false},
      {"a banned name", "marked", [](auto&) {}, false},
      {"a registered name", "Member", [](auto&) {}, false},
      {"a registered name in other letters", "MEMBER", [](auto&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fast = request(c.nick, "common");
    c.adjust(fast);
    auto slow = request(c.nick, "common");
    c.adjust(slow);
    const auto decided = decide_login_in_memory(fast);
    ASSERT_EQ(decided.has_value(), c.in_memory);
    auto stored = verify_login_request(std::move(slow));
    ASSERT_TRUE(stored.has_value());
    if (!decided) continue;
    EXPECT_EQ(decided->index(), stored->index());
    EXPECT_EQ(authentication_outcome(*decided), authentication_outcome(*stored));
  }

  // A registration through the store makes the name unknown to memory at once.
  add_account("Newcomer", "pw");
  auto registered_now = request("Newcomer", "pw");
  EXPECT_FALSE(decide_login_in_memory(registered_now).has_value());
}

}  // namespace
}  // namespace korvane::login
