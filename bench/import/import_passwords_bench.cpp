// The password preparation of a console import of 5,000 users (prepare_import_passwords: one
// full-cost Argon2id hash per user, spread over at most half of the processors on the blocking
// pool) against its ideal: one hash measured in the same run, times the users, divided by the
// workers allowed. The ratio is the parallel efficiency (goal: at least 0.8). Beside it, the
// 99th percentile of registered logins through the login auth service (one Argon2id
// verification each, on the same blocking pool, with the login's own job limit) while the
// preparation runs, as a ratio to the same percentile measured just before without it (goal: at
// most 1.2). Processor time per hashed password is printed beside the wall times. The first
// argument sets another number of users.

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/import/apply/import_passwords.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/password_hash.hpp"
#include "bench_support.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/processors.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "storage/db/maintenance/main_checkpoint.hpp"

namespace {

using namespace korvane;
using bench_support::fail;
using Clock = std::chrono::steady_clock;

constexpr int kUsers = 5000;
constexpr int kAccounts = 16;
constexpr int kLoginClients = 2;  // logins under way at once

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A users file of `count` users, each with the SlavaNap form of a password of its own, read
// and taken whole (no database: every user is accepted).
import_preparation::PreparedImport prepared_users(int count) {
  std::string users = "# version 3\r\n";
  for (int n = 0; n < count; ++n) {
    const std::string form = security::slavanap_encode_password("pw" + std::to_string(n)).expose().to_string();
    users += "user" + std::to_string(n) + " " + form + " 1 0 0 10.0.0.1 1700000000 0 0 0 0 0\r\n";
  }
  auto selection = facenap_review::load_selected_facenap_source({{"users", users}}, {admin::ImportTarget::Users},
                                                               std::nullopt);
  if (!selection || !selection->users || selection->users->users.size() != static_cast<std::size_t>(count)) {
    fail("reading the users file");
  }
  import_preparation::PreparedImport prepared;
  prepared.selection = std::move(*selection);
  facenap_review::UserScreening screening;
  for (int n = 0; n < count; ++n) screening.accepted.push_back(static_cast<std::size_t>(n));
  prepared.users = std::move(screening);
  return prepared;
}

login::LoginVerificationRequest login_request(const db::MainDatabase& database, int n) {
  const auto address = *accounts::LoginAddress::parse("192.0.2.7");
  return login::LoginVerificationRequest{
      .operation_log = nullptr,
      .database = database,
      .nickname = bench_support::member_name(n),
      .name_key = encoding::lowercase_chars(bench_support::member_name(n)),
      .password = protocol::SecretBytes(std::string_view("pw")),
      .peer = login::LoginPeer{address, 4000},
      .ban_address = address,
      .request_time = std::chrono::system_clock::now(),
      .recent_addresses = nullptr,
  };
}

// Logins one after another, kLoginClients at once, until `stop` is set (and at least `least`
// have ended); each one's time in seconds.
std::vector<double> login_latencies(rt::Runtime& runtime, const std::shared_ptr<login_auth::LoginAuthService>& service,
                                    const db::MainDatabase& database, const std::atomic<bool>& stop, int least) {
  auto client = [](std::shared_ptr<login_auth::LoginAuthService> s, const db::MainDatabase* database,
                   const std::atomic<bool>* stop, int least, int first) -> rt::Awaitable<std::vector<double>> {
    std::vector<double> times;
    for (int n = first; !stop->load() || static_cast<int>(times.size()) < least; n += kLoginClients) {
      auto request = login_request(*database, n % kAccounts);
      const auto started = Clock::now();
      auto verdict = co_await login_auth::authenticate_registered_login(*s, nullptr, std::move(request));
      if (!verdict || !std::holds_alternative<login::login_outcome::AcceptedRegistered>(*verdict)) fail("login");
      times.push_back(seconds_since(started));
    }
    co_return times;
  };
  std::vector<rt::JoinHandle<std::vector<double>>> clients;
  for (int c = 0; c < kLoginClients; ++c) {
    clients.push_back(rt::spawn(runtime, client(service, &database, &stop, least / kLoginClients, c)));
  }
  std::vector<double> all;
  for (auto& handle : clients) {
    auto joined = rt::block_on(runtime, handle.join());
    if (!joined) fail("login client");
    all.insert(all.end(), joined->begin(), joined->end());
  }
  return all;
}

double p99(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

}  // namespace

int main(int argc, char** argv) {
  const int users = argc > 1 ? std::max(1, std::atoi(argv[1])) : kUsers;
  const std::size_t workers = import_apply::password_workers();
  bench_support::ScratchDatabase scratch;
  const db::MainDatabase& database = scratch.database();
  (void)bench_support::store_member_accounts(database, kAccounts, 0x41);
  if (!db::run_main_wal_checkpoint(database)) fail("checkpoint");
  const auto prepared = prepared_users(users);

  // The reference: one hash at a time, the median of a few.
  std::vector<double> single;
  const double cpu_before_single = process_cpu_seconds();
  for (int i = 0; i < 9; ++i) {
    const auto started = Clock::now();
    if (!security::hash_password(std::string_view("reference-password"))) fail("hash");
    single.push_back(seconds_since(started));
  }
  const double single_cpu = (process_cpu_seconds() - cpu_before_single) / static_cast<double>(single.size());
  std::sort(single.begin(), single.end());
  const double one_hash = single[single.size() / 2];
  const double ideal = one_hash * users / static_cast<double>(workers);

  rt::Runtime runtime(rt::RuntimeOptions{.io_threads = 2});
  const auto service = login_auth::LoginAuthService::create(database, rt::usable_processors(), rt::usable_processors());
  if (!service) fail("login service");

  // Logins without the import.
  std::atomic<bool> stop{true};
  const std::vector<double> quiet = login_latencies(runtime, *service, database, stop, 200);

  // Logins while the passwords are prepared on the same blocking pool.
  stop.store(false);
  std::vector<double> busy;
  std::thread logins([&] { busy = login_latencies(runtime, *service, database, stop, 20); });
  const double cpu_before = process_cpu_seconds();
  const auto started = Clock::now();
  const import_apply::PasswordJobs jobs{&rt::blocking_pool(runtime), workers, {}};
  auto passwords = import_apply::prepare_import_passwords(prepared, {}, jobs);
  const double took = seconds_since(started);
  const double cpu = process_cpu_seconds() - cpu_before;
  stop.store(true);
  logins.join();
  if (!passwords || passwords->size() != static_cast<std::size_t>(users)) fail("preparing the passwords");

  std::printf("users=%d workers=%zu processors=%zu\n", users, workers, rt::usable_processors());
  std::printf("one Argon2id hash: %.1f ms wall, %.1f ms processor\n", one_hash * 1e3, single_cpu * 1e3);
  std::printf("preparation: %.2f s wall (ideal %.2f s = one hash x %d / %zu), parallel efficiency %.2f (goal >= 0.80)\n",
              took, ideal, users, workers, ideal / took);
  std::printf("processor time during the preparation (logins included): %.1f ms per password\n",
              cpu * 1e3 / static_cast<double>(users));
  const double quiet_p99 = p99(quiet);
  const double busy_p99 = p99(busy);
  std::printf("login p99: %.1f ms without the import (%zu logins), %.1f ms during it (%zu logins), ratio %.2f "
              "(goal <= 1.20)\n",
              quiet_p99 * 1e3, quiet.size(), busy_p99 * 1e3, busy.size(), quiet_p99 > 0 ? busy_p99 / quiet_p99 : 0.0);
  return 0;
}
