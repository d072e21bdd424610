#include "commands/login/auth_service/login_auth_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../storage/accounts/account_test_fixture.hpp"
#include "../../../rt/test_support.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "commands/login/auth_service/password_claim.hpp"
#include "commands/login/auth_service/password_recovery.hpp"
#include "commands/login/auth_service/store_jobs.hpp"
#include "state/client_stats/client_stats.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::login_auth {
namespace {

using accounts::testing::AccountStoreTest;
using rt::testing::Gate;
using rt::testing::settle;


class LoginAuthServiceTest : public AccountStoreTest {
 protected:
  template <class T>
  T run(rt::Awaitable<T> body) {
    return rt::block_on(runtime, std::move(body));
  }

  std::shared_ptr<LoginAuthService> service(std::uint64_t job_limit = 1, std::uint64_t parallelism = 1) {
    auto made = LoginAuthService::create(db(), job_limit, parallelism);
    EXPECT_TRUE(made.has_value());
    return made.value_or(nullptr);
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

// A store closure that waits for its gate and says when it started.
auto gated(Gate& gate, std::atomic<bool>& started) {
  return [&gate, &started]() -> std::expected<int, db::StoreError> {
    started = true;
    (void)gate.wait();
    return 1;
  };
}

TEST_F(LoginAuthServiceTest, StoreJobLimitUpTo2To61Minus1) {
  EXPECT_TRUE(LoginAuthService::create(db(), rt::Semaphore::kMaxPermits, 0).has_value());
  auto refused = LoginAuthService::create(db(), rt::Semaphore::kMaxPermits + 1, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (StoreJobLimitTooLarge{rt::Semaphore::kMaxPermits + 1, rt::Semaphore::kMaxPermits}));
  EXPECT_EQ(service(1, 0)->parallel_limit()->available_permits(), 1u);
  EXPECT_EQ(message(LoginAuthError::Storage), "login account storage failed");
  EXPECT_EQ(message(LoginAuthError::Unavailable), "login password verifier is unavailable");
}

// With one store-job permit and one handler slot: a second password job waits for the first,
// a plain job does not, the first job's caller gives its slot to another execution meanwhile,
// and a caller that stops waiting leaves its job to finish and free the permit.
TEST_F(LoginAuthServiceTest, OneSlotAndOneStoreJob) {
  auto auth = service(1, 2);
  run([&]() -> rt::Awaitable<void> {
    handler_slot::HandlerSlots slot(1);
    Gate first_gate, second_gate;
    std::atomic<bool> first_started{false}, second_started{false};
    auto first_execution = [&](handler_slot::HandlerSlotScope* scope) -> rt::Awaitable<void> {
      (void)co_await detail::run_store_job_releasing_slot(*auth, scope, gated(first_gate, first_started));
    };
    auto first = rt::spawn(runtime, handler_slot::run_in_handler_slot<void>(slot, std::move(first_execution)));
    co_await settle();
    while (!first_started) co_await rt::testing::settle();
    EXPECT_EQ(slot.free_slots(), 1u);  // given up while the job runs

    // Another execution gets the slot, and its plain job runs beside the password job.
    auto other_execution = [&](handler_slot::HandlerSlotScope*) -> rt::Awaitable<int> {
      auto plain = [] { return std::expected<int, db::StoreError>(5); };
      auto answer = co_await detail::run_store_job(*auth, std::move(plain));
      co_return answer.value_or(0);
    };
    EXPECT_EQ(co_await handler_slot::run_in_handler_slot<int>(slot, std::move(other_execution)), 5);

    auto second = rt::spawn(runtime, detail::run_store_job_releasing_slot(*auth, nullptr, gated(second_gate, second_started)));
    co_await settle();
    EXPECT_FALSE(second_started);

    // The first caller stops waiting; its job still holds the permit until it ends.
    first.abort();
    auto ended = co_await first.join();
    EXPECT_FALSE(ended.has_value());  // cancelled, not answered
    co_await settle();
    EXPECT_FALSE(second_started);
    first_gate.open();
    second_gate.open();
    auto answer = co_await second.join();
    EXPECT_TRUE(answer.has_value());
    EXPECT_TRUE(second_started);
    EXPECT_EQ(auth->job_limit()->available_permits(), 1u);
    EXPECT_EQ(slot.free_slots(), 1u);
  }());
}

TEST_F(LoginAuthServiceTest, ClosedLimitsAndAbnormalJobsAreUnavailable) {
  auto auth = service(1, 1);
  run([&]() -> rt::Awaitable<void> {
    auto throwing = []() -> std::expected<int, db::StoreError> { throw std::runtime_error("job failed"); };
    auto failed = co_await detail::run_store_job(*auth, throwing);
    EXPECT_EQ(failed.error(), LoginAuthError::Unavailable);
    auto released = co_await detail::run_store_job_releasing_slot(*auth, nullptr, throwing);
    EXPECT_FALSE(released.has_value());
    EXPECT_EQ(auth->parallel_limit()->available_permits(), 1u);
    EXPECT_EQ(auth->job_limit()->available_permits(), 1u);

    auto storage = []() -> std::expected<int, db::StoreError> {
      return std::unexpected(db::StoreError(db::StoreErrorKind::Storage));
    };
    EXPECT_EQ((co_await detail::run_store_job(*auth, storage)).error(), LoginAuthError::Storage);

    auth->job_limit()->close();
    auto found = co_await find_account_for_operator(*auth, "anyone");
    EXPECT_EQ(found.error(), LoginAuthError::Unavailable);
    auto verdict = co_await verify_account_password(*auth, nullptr, "anyone", secret("x"));
    EXPECT_EQ(verdict.error(), LoginAuthError::Unavailable);
  }());
}

TEST_F(LoginAuthServiceTest, PasswordChecksAnswerThreeWays) {
  const accounts::AccountId id = add_account("Holder", "right", 1);
  auto auth = service();
  run([&]() -> rt::Awaitable<void> {
    EXPECT_EQ(co_await verify_account_password(*auth, nullptr, "HOLDER", secret("right")),
              login::PasswordVerdict::Match);
    EXPECT_EQ(co_await verify_account_password(*auth, nullptr, "holder", secret("wrong")),
              login::PasswordVerdict::Mismatch);
    EXPECT_EQ(co_await verify_account_password(*auth, nullptr, "nobody", secret("right")),
              login::PasswordVerdict::NoAccount);
    EXPECT_EQ(co_await verify_ghost_password(*auth, nullptr, "nobody", id, secret("right")), false);
    EXPECT_EQ(co_await verify_ghost_password(*auth, nullptr, "holder", id, secret("right")), true);
    EXPECT_EQ(co_await has_registered_account(*auth, "Holder"), true);
    EXPECT_EQ(co_await verify_returning_login(*auth, nullptr, id, "holder", secret("right"), nullptr), true);
    EXPECT_EQ(co_await verify_returning_login(*auth, nullptr, id, "holder", secret("wrong"), nullptr), false);
    auto seen = co_await find_account_last_seen(*auth, "hOLDER");
    EXPECT_TRUE(seen.has_value() && seen->has_value());
    if (seen && *seen) {
      EXPECT_EQ((*seen)->username, "Holder");
    }
    EXPECT_EQ(co_await sync_recovery_address(*auth, id, std::string("h@example.org"), "admin"), true);
    EXPECT_EQ(co_await sync_recovery_address(*auth, id, std::string("h@example.org"), "admin"), false);
    EXPECT_EQ(co_await set_friend_account(*auth, accounts::AccountId{}, true), std::unexpected(LoginAuthError::Storage));
  }());
}

class RecordingAudit : public login::LoginAuditLog {
 public:
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view,
                           login::AuditActionOutcome outcome, std::uint64_t) override {
    entries.push_back(std::string(actor) + " " + std::string(action) +
                      (outcome == login::AuditActionOutcome::Success ? " success" : " rejected"));
  }
  std::vector<std::string> entries;
};

// Every path of the claim after a login on a legacy credential.
TEST_F(LoginAuthServiceTest, ClaimsOfLegacyCredentials) {
  const accounts::AccountId fresh = add_account("Fresh", "x", 1);
  ASSERT_TRUE(accounts::clear_account_password(db(), fresh, "admin").has_value());
  const accounts::AccountId imported = add_account("Imported", "legacy", 1);
  auto auth = service();

  auto seen = [&](const accounts::AccountId& id) {
    auto read = db::with_reader(db(), [&](db::Connection& c) { return accounts::read_stored_credential(c, id); });
    return read.value().value();
  };
  const accounts::StoredCredential fresh_seen = seen(fresh);
  const accounts::StoredCredential imported_seen = seen(imported);

  struct Case {
    std::string name;
    login::PasswordClaimKind kind;
    accounts::AccountId id;
    std::string password;
    accounts::StoredCredential seen;
    bool cryptid_enabled;
    std::string line;    // the diagnostic line, empty for none
    std::vector<std::string> audit;
    std::vector<std::string> queued;
  };
  using K = login::PasswordClaimKind;
  const std::string null_action(kNullPasswordClaimAction);
  const std::string cryptid_action(kCryptidClaimAction);
  const std::vector<Case> cases = {
      // A password the store refuses: the account keeps its legacy credential.
      {"Fresh", K::NullPassword, fresh, std::string(1025, 'a'), fresh_seen, true,
       "KORVANE_NULL_PASSWORD_CLAIM_DEGRADED invalid-password\n", {"Fresh " + null_action + " rejected"}, {}},
      {"Fresh", K::NullPassword, fresh, "chosen", fresh_seen, true, "", {"Fresh " + null_action + " success"}, {"Fresh"}},
      // A second login on the same verdict: claimed already.
      {"Fresh", K::NullPassword, fresh, "other", fresh_seen, true, "", {}, {}},
      // The CryptID claim only while CryptID logins are on.
      {"Imported", K::FacenapCryptid, imported, "typed", imported_seen, false, "", {}, {}},
      // The password was changed between the verdict and the claim: it stays.
      {"Imported", K::FacenapCryptid, imported, "typed", fresh_seen, true, "", {}, {}},
      {"Imported", K::FacenapCryptid, imported, "typed", imported_seen, true, "",
       {"Imported " + cryptid_action + " success"}, {"Imported"}},
      // The account is gone.
      {"Ghost", K::FacenapCryptid, accounts::AccountId{}, "typed", imported_seen, true,
       "KORVANE_FACENAP_CRYPTID_CLAIM_DEGRADED account-state\n", {"Ghost " + cryptid_action + " rejected"}, {}},
  };
  for (const Case& c : cases) {
    RecordingAudit audit;
    std::ostringstream lines;
    std::vector<std::string> queued;
    ClaimContext context{auth.get(), nullptr, c.cryptid_enabled,
                         [&](const std::string& name) { queued.push_back(name); }, &audit, &lines};
    run(claim_login_password(context, PasswordClaim{c.kind, c.id, c.name, secret(c.password), c.seen}));
    EXPECT_EQ(lines.str(), c.line) << c.name << " " << c.password;
    EXPECT_EQ(audit.entries, c.audit) << c.name << " " << c.password;
    EXPECT_EQ(queued, c.queued) << c.name << " " << c.password;
  }

  // After the claims the typed passwords are the accounts' own.
  run([&]() -> rt::Awaitable<void> {
    EXPECT_EQ(co_await verify_account_password(*auth, nullptr, "fresh", secret("chosen")), login::PasswordVerdict::Match);
    EXPECT_EQ(co_await verify_account_password(*auth, nullptr, "fresh", secret("other")), login::PasswordVerdict::Mismatch);
    EXPECT_EQ(co_await verify_account_password(*auth, nullptr, "imported", secret("typed")), login::PasswordVerdict::Match);
  }());
}

std::uint64_t counted_logins(const db::MainDatabase& database) {
  std::uint64_t total = 0;
  if (auto stats = client_stats::list_client_software_stats(database)) {
    for (const auto& [name, count] : *stats) total += count;
  }
  return total;
}

// The counts of logins that come close together are gathered into a write or two, not one
// each; what still waits when the server shuts down is written by the shutdown's flush at once.
TEST_F(LoginAuthServiceTest, ClientSoftwareCountsAreGatheredAndFlushed) {
  auto auth = service();
  const std::uint64_t writes = db().connections_lent(db::Access::Write);
  run([&]() -> rt::Awaitable<void> {
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE((co_await record_client_software_login(*auth, i % 2 == 0 ? "WinMX 3.31" : "Lopster 1.2")).has_value());
    }
  }());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (counted_logins(db()) < 50 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(counted_logins(db()), 50u);
  EXPECT_LE(db().connections_lent(db::Access::Write) - writes, 5u);

  run([&]() -> rt::Awaitable<void> {
    EXPECT_TRUE((co_await record_client_software_login(*auth, "WinMX 3.31")).has_value());
  }());
  write_pending_client_software_logins(*auth);
  EXPECT_EQ(counted_logins(db()), 51u);
}

TEST_F(LoginAuthServiceTest, RegisteredUsersLeaveOutTheConsole) {
  add_account("Leech", "x", 0);
  add_account("Elite", "x", 4);
  add_account("Console", "x", 5);
  auto auth = service();
  EXPECT_EQ(run(count_registered_users(*auth)), 2u);
}

// The recovery work of the admin console's password recovery, as a fake that records its calls.
class FakeRecovery : public PasswordRecoveryService {
 public:
  RecoveryOutcome run_password_recovery_job(const db::MainDatabase&, std::string_view name_key,
                                            std::string_view actor) const override {
    {
      std::lock_guard lock{mutex};
      calls.push_back(std::string(name_key) + " by " + std::string(actor));
    }
    if (gate != nullptr) (void)gate->wait();
    if (throws) throw std::runtime_error("recovery failed");
    return outcome;
  }
  RecoveryOutcome outcome = RecoveryOutcome::Issued;
  Gate* gate = nullptr;
  bool throws = false;
  mutable std::mutex mutex;
  mutable std::vector<std::string> calls;
};

// The account changes the linked servers are sent: each one the service stored is told by name
// (a mailed temporary password as a password notice), nothing for a change refused or that
// stored nothing.
TEST_F(LoginAuthServiceTest, EachStoredAccountChangeIsToldByName) {
  const accounts::AccountId holder = add_account("Holder", "right", 1);
  const accounts::AccountId fresh = add_account("Fresh", "x", 1);
  ASSERT_TRUE(accounts::clear_account_password(db(), fresh, "admin").has_value());
  auto fresh_seen = db::with_reader(db(), [&](db::Connection& c) { return accounts::read_stored_credential(c, fresh); })
                        .value()
                        .value();
  auto auth = service();
  std::mutex mutex;
  std::vector<std::string> told;
  auth->attach_account_changes([&](std::string_view name, bool password_notice) {
    std::lock_guard lock{mutex};
    told.push_back(std::string(name) + (password_notice ? " password" : ""));
  });
  auto recovery = std::make_shared<FakeRecovery>();
  auth->attach_password_recovery(recovery);
  auto registration = [&](std::string name) {
    accounts::AccountWrite write;
    write.level = 1;
    write.username = std::move(name);
    write.credential = secret("new-secret");
    write.created_by = "op";
    write.last_set_by = "op";
    write.new_id = next_id();
    return write;
  };
  const struct {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> told;
  } cases[] = {
      {"a registration", [&] { (void)run(write_account_for_operator(*auth, nullptr, registration("Newcomer"))); },
       {"Newcomer"}},
      {"a name registered already", [&] { (void)run(write_account_for_operator(*auth, nullptr, registration("holder"))); },
       {}},
      {"a level", [&] { (void)run(set_level_if_unchanged(*auth, holder, 2, 1, "op")); }, {"Holder"}},
      {"a registration whose caller tells it",
       [&] {
         (void)run(write_account_for_operator(*auth, nullptr, registration("Quiet"), AccountChangeNotice::LeaveToCaller));
       },
       {}},
      {"a level changed meanwhile", [&] { (void)run(set_level_if_unchanged(*auth, holder, 3, 1, "op")); }, {}},
      {"a level whose caller tells it",
       [&] { (void)run(set_level_if_unchanged(*auth, holder, 1, 2, "op", AccountChangeNotice::LeaveToCaller)); }, {}},
      {"an own password", [&] { (void)run(store_own_account_password(*auth, nullptr, holder, secret("mine"), "Holder")); },
       {"Holder"}},
      {"an own password refused",
       [&] { (void)run(store_own_account_password(*auth, nullptr, holder, secret(std::string(1025, 'a')), "Holder")); },
       {}},
      {"a claimed credential", [&] { (void)run(claim_null_password(*auth, nullptr, fresh, secret("chosen"), fresh_seen)); },
       {"Fresh"}},
      {"a credential claimed already",
       [&] { (void)run(claim_null_password(*auth, nullptr, fresh, secret("other"), fresh_seen)); }, {}},
      {"a mailed temporary password",
       [&] {
         recovery->outcome = RecoveryOutcome::Issued;
         (void)run(request_password_recovery(*auth, nullptr, PasswordRecoveryRequest{"Holder", "op", nullptr}));
       },
       {"Holder password"}},
      {"a temporary password not stored",
       [&] {
         recovery->outcome = RecoveryOutcome::NotCommitted;
         (void)run(request_password_recovery(*auth, nullptr, PasswordRecoveryRequest{"Holder", "op", nullptr}));
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    told.clear();
    c.change();
    EXPECT_EQ(told, c.told);
  }
}

class OutcomeAudit : public login::LoginAuditLog {
 public:
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                           login::AuditActionOutcome outcome, std::uint64_t) override {
    entries.push_back(std::string(actor) + " " + std::string(action) + " " + std::string(target));
    outcomes.push_back(outcome);
  }
  std::vector<std::string> entries;
  std::vector<login::AuditActionOutcome> outcomes;
};

TEST_F(LoginAuthServiceTest, PasswordRecoveryRequests) {
  auto auth = service(1, 1);
  OutcomeAudit audit;
  auto request = [&] { return PasswordRecoveryRequest{"Alice", "Op", &audit}; };
  EXPECT_EQ(run(request_password_recovery(*auth, nullptr, request())),
            std::unexpected(RecoveryRefusal::NotConfigured));

  auto recovery = std::make_shared<FakeRecovery>();
  auth->attach_password_recovery(recovery);
  const struct {
    RecoveryOutcome outcome;
    login::AuditActionOutcome audited;
  } cases[] = {
      {RecoveryOutcome::Issued, login::AuditActionOutcome::Success},
      {RecoveryOutcome::UnknownTarget, login::AuditActionOutcome::Rejected},
      {RecoveryOutcome::SmtpUnconfigured, login::AuditActionOutcome::Rejected},
      {RecoveryOutcome::SendFailed, login::AuditActionOutcome::Failure},
      {RecoveryOutcome::NotCommitted, login::AuditActionOutcome::Failure},
  };
  for (const auto& c : cases) {
    recovery->outcome = c.outcome;
    EXPECT_EQ(run(request_password_recovery(*auth, nullptr, request())), c.outcome);
    EXPECT_EQ(audit.outcomes.back(), c.audited);
  }
  EXPECT_EQ(audit.entries.back(), "Op admin.password.reissue.mailed Alice");
  EXPECT_EQ(recovery->calls.back(), "alice by Op");  // the name key

  // A job that did not complete: unavailable, nothing recorded.
  recovery->throws = true;
  const std::size_t audited = audit.entries.size();
  EXPECT_EQ(run(request_password_recovery(*auth, nullptr, request())), std::unexpected(RecoveryRefusal::Unavailable));
  EXPECT_EQ(audit.entries.size(), audited);
  recovery->throws = false;

  // The job holds no store permit and gives up the caller's slot while it runs.
  Gate gate;
  recovery->gate = &gate;
  run([&]() -> rt::Awaitable<void> {
    handler_slot::HandlerSlots slot(1);
    auto execution = [&](handler_slot::HandlerSlotScope* scope) -> rt::Awaitable<void> {
      (void)co_await request_password_recovery(*auth, scope, request());
    };
    const std::size_t before = recovery->calls.size();
    auto running = rt::spawn(runtime, handler_slot::run_in_handler_slot<void>(slot, std::move(execution)));
    for (;;) {
      co_await settle();
      std::lock_guard lock{recovery->mutex};
      if (recovery->calls.size() > before) break;
    }
    EXPECT_EQ(slot.free_slots(), 1u);
    EXPECT_EQ(auth->job_limit()->available_permits(), 1u);
    gate.open();
    EXPECT_TRUE((co_await running.join()).has_value());
    EXPECT_EQ(slot.free_slots(), 1u);
  }());

  // A closed job limit: unavailable without a job.
  recovery->gate = nullptr;
  auth->job_limit()->close();
  const std::size_t calls = recovery->calls.size();
  EXPECT_EQ(run(request_password_recovery(*auth, nullptr, request())), std::unexpected(RecoveryRefusal::Unavailable));
  EXPECT_EQ(recovery->calls.size(), calls);
}

}  // namespace
}  // namespace korvane::login_auth
