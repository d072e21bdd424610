// The store path against bare SQLite, on one main.sqlite of 64 registered accounts:
// - the SELECT of a credential lookup on a statement kept prepared on one connection (the
//   reference every other figure is divided by), on 1 and on 8 threads with a connection each;
// - the credential lookup as the login runs it (borrowing a reader, checking the row);
// - a whole login decision of a registered account up to its password check, whose stored hash
//   names another algorithm so that no Argon2id hash runs (the account is refused);
// - credential lookups on 1 and on 8 threads at once, items/s counting lookups.
// The summary after the table gives the ratios.

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "bench_support.hpp"
#include "storage/db/maintenance/main_checkpoint.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/statement.hpp"
#include "commands/login/decision/login_credential_tasks.hpp"
#include "time_reporter.hpp"

namespace {

using namespace korvane;
using bench_support::fail;
using bench_support::member_name;

constexpr int kAccounts = 64;
constexpr std::string_view kForeignHash =
    "UPDATE users SET password_hash = '$scrypt$ln=1,r=8,p=1$c2FsdA$aGFzaA'";

// The database of the run, made once and removed at exit.
struct Fixture {
  bench_support::ScratchDatabase scratch;
  const db::MainDatabase* database = &scratch.database();
  std::vector<std::string> keys = bench_support::store_member_accounts(*database, kAccounts, 0x40);

  Fixture() {
    // A stored hash of an algorithm that this server does not verify: the password check
    // answers "no" without hashing, so the login decision runs without any Argon2id.
    auto writer = database->writer();
    if (!writer) fail("writer");
    if (!db::execute_statement(*writer, kForeignHash)) fail("update");
    writer->give_back();
    // Every figure reads the file itself, not pages still in the write-ahead log.
    if (!db::run_main_wal_checkpoint(*database)) fail("checkpoint");
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_KeptStatementSelect(benchmark::State& state) {
  Fixture& f = fixture();
  auto connection = db::configure_connection(*f.database);
  if (!connection) fail("connection");
  sqlite3_stmt* stmt = nullptr;
  const std::string_view sql = accounts::kFindRegisteredUserByKey;
  if (sqlite3_prepare_v2(connection->get(), sql.data(), static_cast<int>(sql.size()), &stmt,
                         nullptr) != SQLITE_OK) {
    fail("prepare");
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& key = f.keys[i++ % f.keys.size()];
    sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_ROW) fail("no row");
    const auto* id = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
    std::vector<std::uint8_t> id_bytes(id, id + sqlite3_column_bytes(stmt, 0));
    std::string name(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
    std::int64_t sum = 0;
    for (int column : {2, 3, 5, 6, 7}) sum += sqlite3_column_int64(stmt, column);
    std::string preference(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 4)),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, 4)));
    benchmark::DoNotOptimize(id_bytes);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(preference);
    benchmark::DoNotOptimize(sum);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeptStatementSelect)->Threads(1)->Threads(8)->UseRealTime();

void BM_CredentialLookup(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    auto user = accounts::find_registered_user_by_key(*f.database, f.keys[i++ % f.keys.size()]);
    if (!user || !user->has_value()) fail("lookup");
    benchmark::DoNotOptimize(user);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CredentialLookup)->Threads(1)->Threads(8)->UseRealTime();

void BM_LoginDecision(benchmark::State& state) {
  Fixture& f = fixture();
  const auto address = *accounts::LoginAddress::parse("192.0.2.7");
  std::size_t i = 0;
  for (auto _ : state) {
    const int n = static_cast<int>(i++ % f.keys.size());
    login::LoginVerificationRequest request{
        .operation_log = nullptr,
        .database = *f.database,
        .nickname = member_name(n),
        .name_key = f.keys[static_cast<std::size_t>(n)],
        .password = protocol::SecretBytes(protocol::Bytes::copy_of(std::string_view("pw"))),
        .peer = login::LoginPeer{address, 4000},
        .ban_address = address,
        .request_time = std::chrono::system_clock::now(),
        .recent_addresses = nullptr,
    };
    auto decided = login::verify_login_request(std::move(request));
    if (!decided || !std::holds_alternative<login::login_outcome::CredentialRejected>(*decided)) {
      fail("decision");
    }
    benchmark::DoNotOptimize(decided);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoginDecision);

// Prints the table as usual and keeps each run's time per item and items/s for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto items = run.counters.find("items_per_second");
      if (items == run.counters.end()) continue;
      rates_[run.benchmark_name()] = items->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double kept = rate("BM_KeptStatementSelect/real_time/threads:1");
    const double kept8 = rate("BM_KeptStatementSelect/real_time/threads:8");
    const double lookup = rate("BM_CredentialLookup/real_time/threads:1");
    const double lookups8 = rate("BM_CredentialLookup/real_time/threads:8");
    const double decision = rate("BM_LoginDecision");
    if (kept <= 0 || kept8 <= 0 || lookup <= 0 || lookups8 <= 0 || decision <= 0) return;
    std::printf("\nkept prepared SELECT: %.2f us\n", 1e6 / kept);
    std::printf("credential lookup: %.2f us, %.2f times the kept SELECT\n", 1e6 / lookup,
                kept / lookup);
    std::printf("login decision without Argon2id: %.2f us, %.2f times the kept SELECT\n",
                1e6 / decision, kept / decision);
    std::printf("lookups/s: %.0f on 1 thread, %.0f on 8 threads (%.2f times)\n", lookup, lookups8,
                lookups8 / lookup);
    std::printf("kept SELECTs/s, one connection per thread: %.0f on 1 thread, %.0f on 8 (%.2f times)\n",
                kept, kept8, kept8 / kept);
  }

 private:
  double rate(const std::string& name) const {
    const auto found = rates_.find(name);
    return found == rates_.end() ? 0 : found->second;
  }
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}
