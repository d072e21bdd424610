#pragma once
// LoginAuthService: the one door through which logins, command handlers, link events and admin
// actions reach the registered accounts, friend marks, ban statistics and client-software
// statistics. Every operation runs its store work as one job on the blocking pool and holds one
// permit meanwhile: plain jobs a permit of `parallel_limit` (the machine's parallelism), and the
// jobs that hash or verify passwords a permit of `job_limit` (the handler-slot count), for which
// they give up the caller's handler slot while they wait (handler_slot). A job is never
// cancelled: a caller that stops waiting only drops the answer, and the permit goes back when
// the job ends. No caching, no retries; store errors are not logged here, but for the
// client-software counts, which no login waits for (record_client_software_login).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/accounts/account_lookups.hpp"
#include "storage/accounts/account_records.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/accounts/link_sync/account_change_order_rows.hpp"
#include "storage/accounts/link_sync/account_link_sync.hpp"
#include "storage/accounts/link_sync/linked_account_upsert.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/login_address.hpp"
#include "storage/bans/ban_store_rows.hpp"
#include "storage/db/main_database.hpp"
#include "commands/handler_slot/handler_slot.hpp"
#include "commands/login/decision/login_credential_tasks.hpp"
#include "commands/login/auth_service/login_auth_error.hpp"
#include "commands/login/auth_service/account_change_orders.hpp"
#include "commands/login/auth_service/registration_orders.hpp"
#include "state/client_stats/client_stats.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/semaphore.hpp"
#include "secret.hpp"

namespace korvane::login_auth {

class PasswordRecoveryService;

template <class T>
using AuthResult = std::expected<T, LoginAuthError>;

class LoginAuthService {
 public:
  // store_job_limit permits for the password jobs (above Semaphore::kMaxPermits refused) and
  // `parallelism` for the plain ones (0, not reported, counts as 1).
  [[nodiscard]] static std::expected<std::shared_ptr<LoginAuthService>, StoreJobLimitTooLarge>
  create(db::MainDatabase database, std::uint64_t store_job_limit, std::uint64_t parallelism);

  const db::MainDatabase& database() const { return database_; }
  std::uint64_t store_job_limit() const { return store_job_limit_; }
  const std::shared_ptr<rt::Semaphore>& job_limit() const { return job_limit_; }
  const std::shared_ptr<rt::Semaphore>& parallel_limit() const { return parallel_limit_; }
  std::chrono::steady_clock::time_point created_at() const { return created_at_; }

  // The password-recovery work (password_recovery.hpp), attached by the start-up before the
  // service is shared; none: recovery requests are not configured.
  void attach_password_recovery(std::shared_ptr<const PasswordRecoveryService> recovery) {
    password_recovery_ = std::move(recovery);
  }
  const std::shared_ptr<const PasswordRecoveryService>& password_recovery() const { return password_recovery_; }
  // Told the name of each registered account whose stored record a change through this service
  // rewrote, for the linked servers that keep accounts: a registration or rewrite, a level, a
  // password, a claimed credential, and (password_notice set) a recovery's mailed temporary
  // password. Attached by the start-up before the service is shared; it runs on the thread that
  // finished the change, so it must not wait.
  using AccountChangeObserver = std::function<void(std::string_view name, bool password_notice)>;
  void attach_account_changes(AccountChangeObserver observer) { account_changes_ = std::move(observer); }
  const AccountChangeObserver& account_changes() const { return account_changes_; }
  // The order of recent registrations, which this server's and the linked servers' share.
  RegistrationOrders& registration_orders() const { return *registration_orders_; }
  // The order of the last level change of each account, which this server's and the linked
  // servers' share.
  AccountChangeOrders& level_orders() const { return *level_orders_; }
  // The same for each account's password.
  AccountChangeOrders& password_orders() const { return *password_orders_; }
  // The client-software counts of logins not yet written.
  const std::shared_ptr<client_stats::PendingClientSoftwareLogins>& pending_client_software() const {
    return pending_client_software_;
  }

  LoginAuthService(db::MainDatabase database, std::uint64_t store_job_limit, std::uint64_t parallelism);

 private:
  db::MainDatabase database_;
  std::uint64_t store_job_limit_;
  std::shared_ptr<rt::Semaphore> job_limit_;
  std::shared_ptr<rt::Semaphore> parallel_limit_;
  std::chrono::steady_clock::time_point created_at_;
  std::shared_ptr<const PasswordRecoveryService> password_recovery_;
  std::shared_ptr<RegistrationOrders> registration_orders_ = std::make_shared<RegistrationOrders>();
  std::shared_ptr<AccountChangeOrders> level_orders_ = std::make_shared<AccountChangeOrders>();
  std::shared_ptr<AccountChangeOrders> password_orders_ = std::make_shared<AccountChangeOrders>();
  AccountChangeObserver account_changes_;
  std::shared_ptr<client_stats::PendingClientSoftwareLogins> pending_client_software_ =
      std::make_shared<client_stats::PendingClientSoftwareLogins>();
};

using handler_slot::HandlerSlotScope;

// The orders of the accounts' levels and passwords the store kept from before this start; a part
// that cannot be read is left empty, reported as "KORVANE_ACCOUNT_ORDERS_DEGRADED restore" on
// standard error. Blocking: start-up runs it on the blocking pool.
struct StoredAccountChangeOrders {
  std::vector<accounts::StoredAccountOrder> levels;
  std::vector<accounts::StoredAccountOrder> passwords;
};
[[nodiscard]] StoredAccountChangeOrders read_account_change_orders(const db::MainDatabase& database);
// They go back into the service's tables (start-up only, before anything is served).
void restore_account_change_orders(const LoginAuthService& service, StoredAccountChangeOrders stored);

// Keeps the order a change of the account of `name` took, after the in-memory table took it
// (its turn may have ended): a failed write is reported as "KORVANE_ACCOUNT_ORDERS_DEGRADED
// persistence" on standard error, and the change stands.
rt::Awaitable<void> keep_account_change_order(const LoginAuthService& service, accounts::AccountOrderPart part,
                                              std::string_view name, AccountChangeOrder order);

// Plain jobs (a permit of parallel_limit; the caller keeps its handler slot). Names are folded
// with the name-key fold before the job is built.
rt::Awaitable<AuthResult<std::uint64_t>> count_registered_below_level(const LoginAuthService& service,
                                                                      std::uint8_t level);
// The registered users: present accounts below Console (level 5).
rt::Awaitable<AuthResult<std::uint64_t>> count_registered_users(const LoginAuthService& service);
rt::Awaitable<AuthResult<std::vector<std::pair<std::string, std::uint8_t>>>> list_registered_accounts(
    const LoginAuthService& service);
// Counts the login without waiting for the write: the count joins the ones not yet written and,
// when no write is under way, a writer starts that waits 20 ms for the counts behind it, then
// writes them all in one transaction on the pool, and again while more came meanwhile (a failed
// write, or a pool that has stopped, is reported as "KORVANE_CLIENT_VERSION_STATS_DEGRADED
// persistence" on standard error). Its end wakes no thread. Unavailable, with nothing counted,
// while the service is closed.
rt::Awaitable<AuthResult<void>> record_client_software_login(const LoginAuthService& service,
                                                             std::string reported);
// Blocking: writes the counts not yet written now, for the shutdown once the sessions are gone.
void write_pending_client_software_logins(const LoginAuthService& service);
rt::Awaitable<AuthResult<std::vector<std::pair<std::string, std::uint64_t>>>> list_client_software_stats(
    const LoginAuthService& service);
rt::Awaitable<AuthResult<std::vector<bans::BanRecord>>> expire_bans(const LoginAuthService& service,
                                                                    std::int64_t now);
rt::Awaitable<AuthResult<std::optional<accounts::RegisteredUser>>> find_account_for_operator(
    const LoginAuthService& service, std::string name);
rt::Awaitable<AuthResult<bool>> has_registered_account(const LoginAuthService& service, std::string name);
rt::Awaitable<AuthResult<std::optional<accounts::AccountSummary>>> find_account_last_seen(
    const LoginAuthService& service, std::string name);
// Stores or deletes (none) the account's recovery mail address; whether it changed.
rt::Awaitable<AuthResult<bool>> sync_recovery_address(const LoginAuthService& service, accounts::AccountId id,
                                                      std::optional<std::string> address, std::string actor);
rt::Awaitable<AuthResult<bool>> set_friend_account(const LoginAuthService& service, accounts::AccountId id,
                                                   bool on);
rt::Awaitable<AuthResult<bool>> is_friend_account(const LoginAuthService& service, accounts::AccountId id);
rt::Awaitable<AuthResult<std::vector<std::string>>> list_friend_accounts(const LoginAuthService& service);
rt::Awaitable<AuthResult<void>> withdraw_registration(const LoginAuthService& service, accounts::AccountId id);
// Whether a write tells the account-change observer (the linked servers) itself, or leaves
// that to its caller, which tells them later in its own order.
enum class AccountChangeNotice : std::uint8_t { Tell, LeaveToCaller };
// Compare-and-set: refused (Storage) when the level is no longer `expected_level`.
rt::Awaitable<AuthResult<void>> set_level_if_unchanged(const LoginAuthService& service,
                                                       accounts::AccountId id, std::uint8_t new_level,
                                                       std::uint8_t expected_level, std::string setter,
                                                       AccountChangeNotice notice = AccountChangeNotice::Tell);
rt::Awaitable<AuthResult<void>> record_login_address(const LoginAuthService& service, accounts::AccountId id,
                                                     accounts::LoginAddress address, std::uint64_t seen_at);
// One more attempt of a banned party (the address is kept when the ban names only a user, else
// the name); a negative time is a store error.
rt::Awaitable<AuthResult<void>> record_ban_hit(const LoginAuthService& service, bans::BanId id, std::int64_t now,
                                               std::string address, std::string name);
// The muzzle bit, compare-and-set: whether the present account's bit changed from `expected`.
rt::Awaitable<AuthResult<bool>> update_state_bits_if(const LoginAuthService& service, accounts::AccountId id,
                                                     bool expected, bool muzzled);
// The user-mode bits and the generic wallop preference of a present account.
rt::Awaitable<AuthResult<void>> store_account_flags(const LoginAuthService& service, accounts::AccountId id,
                                                    std::uint64_t mode_bits, bool wallop_hidden);

// Slot-releasing jobs (a permit of job_limit; the handler slot, when `scope` holds one, is given
// up meanwhile and taken back before the answer).

// NoAccount for a name without a present account: each caller decides what that means.
rt::Awaitable<AuthResult<login::PasswordVerdict>> verify_account_password(const LoginAuthService& service,
                                                                          HandlerSlotScope* scope,
                                                                          std::string name,
                                                                          protocol::SecretBytes password);
// Whether the name key still belongs to the expected account and the password verifies for it.
rt::Awaitable<AuthResult<bool>> verify_ghost_password(const LoginAuthService& service,
                                                      HandlerSlotScope* scope, std::string name_key,
                                                      accounts::AccountId expected_id,
                                                      protocol::SecretBytes password);
// Registers or rewrites an account for an operator (its password is hashed): the id written.
rt::Awaitable<AuthResult<accounts::AccountId>> write_account_for_operator(
    const LoginAuthService& service, HandlerSlotScope* scope, accounts::AccountWrite write,
    AccountChangeNotice notice = AccountChangeNotice::Tell);
// What became of a user's own new password.
enum class OwnPasswordWrite : std::uint8_t {
  Stored,
  Refused,         // the password rule refused it
  AccountAbsent,   // no present account has the id
  Failed,          // the store or the runner failed
};
// The user's own new password on its account, hashed and stored as typed; a pending temporary
// password is dropped. The actor recorded is the account's own name.
rt::Awaitable<OwnPasswordWrite> store_own_account_password(const LoginAuthService& service, HandlerSlotScope* scope,
                                                           accounts::AccountId id, protocol::SecretBytes password,
                                                           std::string actor);
// Creates or updates an account from a linked server's record, behind the link gate, with its
// recovery address.
rt::Awaitable<AuthResult<accounts::LinkedAccountSyncAnswer>> sync_linked_account(
    const LoginAuthService& service, HandlerSlotScope* scope, accounts::LinkedRegisteredAccount record,
    accounts::LinkedAccountGate gate);
// The returning login of a ghost reclaim: whether the password is the account's current one as
// stored (a SlavaNap-form match is not enough), else its CryptID password while the name still
// belongs to the expected account.
rt::Awaitable<AuthResult<bool>> verify_returning_login(const LoginAuthService& service, HandlerSlotScope* scope,
                                                       accounts::AccountId id, std::string name_key,
                                                       protocol::SecretBytes password,
                                                       std::shared_ptr<login::CryptIdVerifier> cryptid);
// The registered-login decision (login::verify_login_request) as one job; its verdict as is.
rt::Awaitable<AuthResult<login::LoginVerificationOutcome>> authenticate_registered_login(
    const LoginAuthService& service, HandlerSlotScope* scope, login::LoginVerificationRequest request);

// The claims of a legacy credential: the compare-and-set write of the typed password against the
// credential the login decision read. A failure answers its class, never a LoginAuthError.
using ClaimOutcome = std::expected<accounts::ClaimResult, ClaimFailure>;
rt::Awaitable<ClaimOutcome> claim_facenap_cryptid_password(const LoginAuthService& service,
                                                           HandlerSlotScope* scope,
                                                           accounts::AccountId id,
                                                           protocol::SecretBytes password,
                                                           accounts::StoredCredential seen);
rt::Awaitable<ClaimOutcome> claim_null_password(const LoginAuthService& service, HandlerSlotScope* scope,
                                                accounts::AccountId id, protocol::SecretBytes password,
                                                accounts::StoredCredential seen);

}  // namespace korvane::login_auth
