#include "commands/login/auth_service/login_auth_service.hpp"

#include <chrono>
#include <iostream>

#include "storage/accounts/account_level.hpp"
#include "storage/accounts/account_lookups.hpp"
#include "storage/accounts/account_queries.hpp"
#include "storage/accounts/friend_accounts.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/accounts/credentials/recovery_email.hpp"
#include "state/client_stats/client_stats.hpp"
#include "commands/login/auth_service/store_jobs.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "name_key.hpp"

namespace korvane::login_auth {
namespace {

using detail::map_released;
using detail::run_store_job;
using detail::run_store_job_releasing_slot;

constexpr std::uint8_t kConsoleLevel = 5;

std::uint64_t parallelism_or_one(std::uint64_t parallelism) { return parallelism == 0 ? 1 : parallelism; }

// Tells the observer the name of the account a change stored, read by its id; nothing without
// an observer or when the account is no longer registered.
void tell_account_change(const LoginAuthService::AccountChangeObserver& observer, const db::MainDatabase& database,
                         const accounts::AccountId& id) {
  if (!observer) return;
  auto name = accounts::find_registered_username_by_id(database, id);
  if (name && *name) observer(**name, false);
}

}  // namespace

std::string_view message(LoginAuthError error) {
  switch (error) {
    case LoginAuthError::Storage: return "login account storage failed";
    case LoginAuthError::Unavailable: return "login password verifier is unavailable";
  }
  return "login password verifier is unavailable";
}

std::string_view claim_failure_word(ClaimFailure failure) {
  switch (failure) {
    case ClaimFailure::AccountState: return "account-state";
    case ClaimFailure::InvalidPassword: return "invalid-password";
    case ClaimFailure::Infrastructure: return "infrastructure";
  }
  return "infrastructure";
}

LoginAuthService::LoginAuthService(db::MainDatabase database, std::uint64_t store_job_limit,
                                   std::uint64_t parallelism)
    : database_(std::move(database)),
      store_job_limit_(store_job_limit),
      job_limit_(std::make_shared<rt::Semaphore>(store_job_limit)),
      parallel_limit_(std::make_shared<rt::Semaphore>(parallelism_or_one(parallelism))),
      created_at_(std::chrono::steady_clock::now()) {}

std::expected<std::shared_ptr<LoginAuthService>, StoreJobLimitTooLarge> LoginAuthService::create(
    db::MainDatabase database, std::uint64_t store_job_limit, std::uint64_t parallelism) {
  if (store_job_limit > rt::Semaphore::kMaxPermits) {
    return std::unexpected(StoreJobLimitTooLarge{store_job_limit, rt::Semaphore::kMaxPermits});
  }
  return std::make_shared<LoginAuthService>(std::move(database), store_job_limit,
                                            std::min(parallelism_or_one(parallelism), rt::Semaphore::kMaxPermits));
}

StoredAccountChangeOrders read_account_change_orders(const db::MainDatabase& database) {
  StoredAccountChangeOrders stored;
  for (const auto part : {accounts::AccountOrderPart::Level, accounts::AccountOrderPart::Password}) {
    auto rows = accounts::read_account_orders(database, part);
    if (!rows) {
      std::cerr << "KORVANE_ACCOUNT_ORDERS_DEGRADED restore\n";
      continue;
    }
    (part == accounts::AccountOrderPart::Level ? stored.levels : stored.passwords) = std::move(*rows);
  }
  return stored;
}

void restore_account_change_orders(const LoginAuthService& service, StoredAccountChangeOrders stored) {
  for (auto& row : stored.levels) {
    service.level_orders().restore(std::move(row.name_key), AccountChangeOrder{row.millis, std::move(row.server)});
  }
  for (auto& row : stored.passwords) {
    service.password_orders().restore(std::move(row.name_key), AccountChangeOrder{row.millis, std::move(row.server)});
  }
}

rt::Awaitable<void> keep_account_change_order(const LoginAuthService& service, accounts::AccountOrderPart part,
                                              std::string_view name, AccountChangeOrder order) {
  accounts::StoredAccountOrder row{encoding::lowercase_chars(name), order.millis, std::move(order.server)};
  auto store = [database = service.database(), part, row = std::move(row)]() -> std::expected<bool, db::StoreError> {
    auto kept = accounts::keep_account_order(database, part, row);
    if (!kept) return std::unexpected(std::move(kept.error()));
    return true;
  };
  auto kept = co_await run_store_job(service, std::move(store));
  if (!kept) std::cerr << "KORVANE_ACCOUNT_ORDERS_DEGRADED persistence\n";
}

rt::Awaitable<AuthResult<std::uint64_t>> count_registered_below_level(const LoginAuthService& service,
                                                                      std::uint8_t level) {
  auto store = [database = service.database(), level]() -> std::expected<std::uint64_t, db::StoreError> {
    auto connection = database.reader();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto count = accounts::count_registered_users_below_level(*connection, level);
    if (!count) return std::unexpected(db::StoreError(std::move(count.error())));
    if (*count < 0) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
    return static_cast<std::uint64_t>(*count);
  };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<std::uint64_t>> count_registered_users(const LoginAuthService& service) {
  co_return co_await count_registered_below_level(service, kConsoleLevel);
}

rt::Awaitable<AuthResult<std::vector<std::pair<std::string, std::uint8_t>>>> list_registered_accounts(
    const LoginAuthService& service) {
  auto store = [database = service.database()] { return accounts::list_registered_users_with_levels(database); };
  co_return co_await run_store_job(service, std::move(store));
}

namespace {

// How long the first count of a quiet spell waits before it is written, so that the logins
// behind it share its write: a write is quicker than logins come in, so without the wait nearly
// every login (also in a burst of a thousand) wrote its count alone.
constexpr std::chrono::milliseconds kClientSoftwareGather{20};

// Blocking: writes what is pending until nothing is left.
void write_pending(client_stats::PendingClientSoftwareLogins& pending, const db::MainDatabase& database) {
  for (auto batch = pending.take(); !batch.empty(); batch = pending.take()) {
    if (!client_stats::count_client_software_logins(database, batch)) {
      std::cerr << "KORVANE_CLIENT_VERSION_STATS_DEGRADED persistence\n";
    }
  }
}

// One writer at a time, so no permit is held: it writes until nothing is left.
rt::Awaitable<void> write_after_gathering(std::shared_ptr<client_stats::PendingClientSoftwareLogins> pending,
                                          db::MainDatabase database) {
  co_await rt::sleep(kClientSoftwareGather);
  auto write = [pending, database] { write_pending(*pending, database); };
  const rt::IoContextRef where = co_await rt::current_executor;
  if (rt::blocking_pool(where).submit(std::move(write))) co_return;
  while (!pending->take().empty()) {
  }
  std::cerr << "KORVANE_CLIENT_VERSION_STATS_DEGRADED persistence\n";
}

}  // namespace

rt::Awaitable<AuthResult<void>> record_client_software_login(const LoginAuthService& service,
                                                             std::string reported) {
  if (service.job_limit()->is_closed()) co_return std::unexpected(LoginAuthError::Unavailable);
  const auto& pending = service.pending_client_software();
  if (!pending->add(std::move(reported))) co_return AuthResult<void>();  // the writer under way takes it
  const rt::IoContextRef where = co_await rt::current_executor;
  (void)rt::spawn(where, write_after_gathering(pending, service.database()));
  co_return AuthResult<void>();
}

void write_pending_client_software_logins(const LoginAuthService& service) {
  write_pending(*service.pending_client_software(), service.database());
}

rt::Awaitable<AuthResult<std::vector<std::pair<std::string, std::uint64_t>>>> list_client_software_stats(
    const LoginAuthService& service) {
  auto store = [database = service.database()] { return client_stats::list_client_software_stats(database); };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<std::vector<bans::BanRecord>>> expire_bans(const LoginAuthService& service,
                                                                    std::int64_t now) {
  auto store = [database = service.database(), now] { return bans::remove_expired_bans(database, now); };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<std::optional<accounts::RegisteredUser>>> find_account_for_operator(
    const LoginAuthService& service, std::string name) {
  auto store = [database = service.database(), key = encoding::lowercase_chars(name)] {
    return accounts::find_registered_user_by_key(database, key);
  };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<bool>> has_registered_account(const LoginAuthService& service, std::string name) {
  auto found = co_await find_account_for_operator(service, std::move(name));
  if (!found) co_return std::unexpected(found.error());
  co_return found->has_value();
}

rt::Awaitable<AuthResult<std::optional<accounts::AccountSummary>>> find_account_last_seen(
    const LoginAuthService& service, std::string name) {
  auto store = [database = service.database(), key = encoding::lowercase_chars(name)] {
    return accounts::read_account_summary(database, key);
  };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<bool>> sync_recovery_address(const LoginAuthService& service, accounts::AccountId id,
                                                      std::optional<std::string> address, std::string actor) {
  auto store = [database = service.database(), id, address = std::move(address), actor = std::move(actor)] {
    return accounts::update_recovery_email(database, id, address, actor);
  };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<bool>> set_friend_account(const LoginAuthService& service, accounts::AccountId id,
                                                   bool on) {
  auto store = [database = service.database(), id, on] { return accounts::set_friend_account(database, id, on); };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<bool>> is_friend_account(const LoginAuthService& service, accounts::AccountId id) {
  auto store = [database = service.database(), id] { return accounts::is_friend_account(database, id); };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<std::vector<std::string>>> list_friend_accounts(const LoginAuthService& service) {
  auto store = [database = service.database()] { return accounts::list_friend_account_names(database); };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<void>> withdraw_registration(const LoginAuthService& service, accounts::AccountId id) {
  auto store = [database = service.database(), id] { return accounts::unregister_account(database, id); };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<void>> set_level_if_unchanged(const LoginAuthService& service,
                                                       accounts::AccountId id, std::uint8_t new_level,
                                                       std::uint8_t expected_level, std::string setter,
                                                       AccountChangeNotice notice) {
  LoginAuthService::AccountChangeObserver observer;
  if (notice == AccountChangeNotice::Tell) observer = service.account_changes();
  auto store = [database = service.database(), id, new_level, expected_level, setter = std::move(setter),
                observer = std::move(observer)] {
    auto stored = accounts::set_account_level(database, id, expected_level, new_level, setter);
    if (stored) tell_account_change(observer, database, id);
    return stored;
  };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<void>> record_login_address(const LoginAuthService& service, accounts::AccountId id,
                                                     accounts::LoginAddress address, std::uint64_t seen_at) {
  auto store = [database = service.database(), id, address, seen_at] {
    return accounts::record_login_address(database, id, address, seen_at);
  };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<void>> record_ban_hit(const LoginAuthService& service, bans::BanId id, std::int64_t now,
                                               std::string address, std::string name) {
  auto store = [database = service.database(), id, now, address = std::move(address), name = std::move(name)] {
    return bans::record_ban_sync_attempt(database, id, name, address, now);
  };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<bool>> update_state_bits_if(const LoginAuthService& service, accounts::AccountId id,
                                                     bool expected, bool muzzled) {
  auto store = [database = service.database(), id, expected, muzzled] {
    return accounts::compare_and_set_muzzle_flag(database, id, expected, muzzled);
  };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<void>> store_account_flags(const LoginAuthService& service, accounts::AccountId id,
                                                    std::uint64_t mode_bits, bool wallop_hidden) {
  auto store = [database = service.database(), id, mode_bits, wallop_hidden] {
    return accounts::save_user_mode_bits(database, id, mode_bits, wallop_hidden);
  };
  co_return co_await run_store_job(service, std::move(store));
}

rt::Awaitable<AuthResult<login::PasswordVerdict>> verify_account_password(const LoginAuthService& service,
                                                                          HandlerSlotScope* scope,
                                                                          std::string name,
                                                                          protocol::SecretBytes password) {
  auto store = [database = service.database(), key = encoding::lowercase_chars(name),
                password = std::move(password)]() -> std::expected<login::PasswordVerdict, db::StoreError> {
    auto verdict = login::check_login_password(database, key, password);
    if (!verdict) return std::unexpected(db::StoreError(db::StoreErrorKind::Storage));
    return *verdict;
  };
  auto answer = co_await run_store_job_releasing_slot(service, scope, std::move(store));
  co_return map_released(std::move(answer));
}

rt::Awaitable<AuthResult<bool>> verify_ghost_password(const LoginAuthService& service,
                                                      HandlerSlotScope* scope, std::string name_key,
                                                      accounts::AccountId expected_id,
                                                      protocol::SecretBytes password) {
  auto store = [database = service.database(), name_key = std::move(name_key), expected_id,
                password = std::move(password)]() -> std::expected<bool, db::StoreError> {
    auto matched = login::verify_ghost_owner_password(database, name_key, password, expected_id);
    if (!matched) return std::unexpected(db::StoreError(db::StoreErrorKind::Storage));
    return *matched;
  };
  auto answer = co_await run_store_job_releasing_slot(service, scope, std::move(store));
  co_return map_released(std::move(answer));
}

rt::Awaitable<AuthResult<accounts::AccountId>> write_account_for_operator(const LoginAuthService& service,
                                                                          HandlerSlotScope* scope,
                                                                          accounts::AccountWrite write,
                                                                          AccountChangeNotice notice) {
  LoginAuthService::AccountChangeObserver observer;
  if (notice == AccountChangeNotice::Tell) observer = service.account_changes();
  auto store = [database = service.database(), write = std::move(write), observer = std::move(observer)] {
    auto written = accounts::register_or_update_account(database, write);
    if (written && observer) observer(write.username, false);
    return written;
  };
  auto answer = co_await run_store_job_releasing_slot(service, scope, std::move(store));
  co_return map_released(std::move(answer));
}

rt::Awaitable<OwnPasswordWrite> store_own_account_password(const LoginAuthService& service, HandlerSlotScope* scope,
                                                           accounts::AccountId id, protocol::SecretBytes password,
                                                           std::string actor) {
  auto store = [database = service.database(), id, password = std::move(password), actor = std::move(actor),
                observer = service.account_changes()] {
    auto stored = accounts::set_account_password(database, id, password.expose().view(), actor);
    if (stored) tell_account_change(observer, database, id);
    return stored;
  };
  auto answer = co_await run_store_job_releasing_slot(service, scope, std::move(store));
  if (!answer) co_return OwnPasswordWrite::Failed;
  if (*answer) co_return OwnPasswordWrite::Stored;
  switch (answer->error().kind()) {
    case db::StoreErrorKind::InvalidPassword:
    case db::StoreErrorKind::InvalidAccountInput:
      co_return OwnPasswordWrite::Refused;
    case db::StoreErrorKind::AccountNotFound:
      co_return OwnPasswordWrite::AccountAbsent;
    default:
      co_return OwnPasswordWrite::Failed;
  }
}

rt::Awaitable<AuthResult<accounts::LinkedAccountSyncAnswer>> sync_linked_account(
    const LoginAuthService& service, HandlerSlotScope* scope, accounts::LinkedRegisteredAccount record,
    accounts::LinkedAccountGate gate) {
  auto store = [database = service.database(), record = std::move(record), gate]() mutable {
    return accounts::upsert_linked_account(database, std::move(record), gate);
  };
  auto answer = co_await run_store_job_releasing_slot(service, scope, std::move(store));
  co_return map_released(std::move(answer));
}

rt::Awaitable<AuthResult<bool>> verify_returning_login(const LoginAuthService& service, HandlerSlotScope* scope,
                                                       accounts::AccountId id, std::string name_key,
                                                       protocol::SecretBytes password,
                                                       std::shared_ptr<login::CryptIdVerifier> cryptid) {
  auto store = [database = service.database(), id, name_key = std::move(name_key), password = std::move(password),
                cryptid = std::move(cryptid)]() -> std::expected<bool, db::StoreError> {
    auto current = login::verify_current_password(database, id, name_key, password, cryptid.get(), id);
    if (!current) return std::unexpected(db::StoreError(db::StoreErrorKind::Storage));
    return *current;
  };
  auto answer = co_await run_store_job_releasing_slot(service, scope, std::move(store));
  co_return map_released(std::move(answer));
}

rt::Awaitable<AuthResult<login::LoginVerificationOutcome>> authenticate_registered_login(
    const LoginAuthService& service, HandlerSlotScope* scope, login::LoginVerificationRequest request) {
  auto store = [request = std::move(request)]() mutable { return login::verify_login_request(std::move(request)); };
  auto answer = co_await run_store_job_releasing_slot(service, scope, std::move(store));
  co_return map_released(std::move(answer));
}

namespace {

rt::Awaitable<ClaimOutcome> claim_password(const LoginAuthService& service, HandlerSlotScope* scope,
                                           accounts::AccountId id, protocol::SecretBytes password,
                                           accounts::StoredCredential seen) {
  auto store = [database = service.database(), id, password = std::move(password), seen = std::move(seen),
                observer = service.account_changes()] {
    auto claimed = accounts::claim_seen_credential(database, id, password.expose().view(), seen);
    if (claimed && *claimed == accounts::ClaimResult::Changed) tell_account_change(observer, database, id);
    return claimed;
  };
  auto answer = co_await run_store_job_releasing_slot(service, scope, std::move(store));
  if (!answer) co_return std::unexpected(ClaimFailure::Infrastructure);
  if (*answer) co_return **answer;
  switch (answer->error().kind()) {
    case db::StoreErrorKind::InvalidPassword: co_return std::unexpected(ClaimFailure::InvalidPassword);
    case db::StoreErrorKind::AccountNotFound: co_return std::unexpected(ClaimFailure::AccountState);
    default: co_return std::unexpected(ClaimFailure::Infrastructure);
  }
}

}  // namespace

rt::Awaitable<ClaimOutcome> claim_facenap_cryptid_password(const LoginAuthService& service,
                                                           HandlerSlotScope* scope,
                                                           accounts::AccountId id,
                                                           protocol::SecretBytes password,
                                                           accounts::StoredCredential seen) {
  co_return co_await claim_password(service, scope, id, std::move(password), std::move(seen));
}

rt::Awaitable<ClaimOutcome> claim_null_password(const LoginAuthService& service, HandlerSlotScope* scope,
                                                accounts::AccountId id, protocol::SecretBytes password,
                                                accounts::StoredCredential seen) {
  co_return co_await claim_password(service, scope, id, std::move(password), std::move(seen));
}

}  // namespace korvane::login_auth
