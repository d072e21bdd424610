// One page of 500 rows of the administrator's registered-user list at 1,000,000 accounts, beside
// one indexed SELECT of 500 rows of the same table in the same run; the table at the end gives
// each page's time as a ratio to the SELECT's (goal: at most 2). The first page (after an account
// change, and again at the same revision) and a page from the middle of the list (a keyset
// cursor) are measured, all through the read model; then what the stored rows the page reads
// cost the two writes every session makes.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "admin/operations/management/lists/server_read_model.hpp"
#include "bench_support.hpp"
#include "storage/db/statement.hpp"
#include "time_reporter.hpp"

namespace {

namespace management = korvane::admin_management;
namespace db = korvane::db;
using korvane::bench_support::fail;

constexpr int kAccounts = 1'000'000;

// The template account, copied a million times in one transaction: every column of its rows in
// users, registration_presence, point_accounts and user_link_sync, with a new id, name and name
// key.
std::string copy_statement(db::Connection& connection, const std::string& table) {
  auto stmt = connection.statement("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  if (!stmt) fail("table_info");
  std::string columns;
  std::string values;
  for (;;) {
    auto has_row = db::detail::step(connection, stmt->get());
    if (!has_row) fail("step");
    if (!*has_row) break;
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
    if (!columns.empty()) {
      columns += ", ";
      values += ", ";
    }
    columns += name;
    if (name == "id" || name == "user_id") {
      values += "CAST(printf('%016d', n) AS BLOB)";
    } else if (name == "username") {
      values += "'Member' || n";
    } else if (name == "username_key") {
      values += "'member' || n";
    } else {
      values += "t." + name;
    }
  }
  return "WITH RECURSIVE counter(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM counter WHERE n < " +
         std::to_string(kAccounts - 1) + ") INSERT INTO " + table + " (" + columns + ") SELECT " + values +
         " FROM counter, (SELECT * FROM " + table + " LIMIT 1) AS t";
}

// Seeded once; the scratch directory (about 1 GB) is removed at exit.
const korvane::bench_support::ScratchDatabase& accounts_database() {
  static korvane::bench_support::ScratchDatabase scratch;
  static const bool seeded = [] {
    korvane::bench_support::store_member_accounts(scratch.database(), 1, 0x30);
    auto lease = scratch.database().writer();
    if (!lease) fail("writer");
    auto& connection = lease->connection();
    if (!db::execute_batch(connection, "BEGIN IMMEDIATE")) fail("begin");
    for (const std::string table : {"users", "registration_presence", "point_accounts", "user_link_sync"}) {
      if (!db::execute_batch(connection, copy_statement(connection, table))) fail("copy");
    }
    if (!db::execute_batch(connection, "COMMIT")) fail("commit");
    return true;
  }();
  (void)seeded;
  return scratch;
}

std::shared_ptr<management::ManagementReadModel> read_model() {
  static auto model = [] {
    management::ServerReadModelHandles handles;
    handles.database = accounts_database().database();
    return management::make_server_read_model(std::move(handles));
  }();
  return model;
}

void BM_IndexedSelect(benchmark::State& state) {
  const auto& database = accounts_database().database();
  for (auto _ : state) {
    auto lease = database.reader();
    if (!lease) fail("reader");
    auto stmt = lease->connection().statement(
        "SELECT id, username, level FROM users WHERE username_key > ?1 ORDER BY username_key LIMIT 500");
    if (!stmt) fail("prepare");
    sqlite3_bind_text(stmt->get(), 1, "member5", -1, SQLITE_STATIC);
    int rows = 0;
    for (;;) {
      auto has_row = db::detail::step(lease->connection(), stmt->get());
      if (!has_row) fail("step");
      if (!*has_row) break;
      benchmark::DoNotOptimize(sqlite3_column_blob(stmt->get(), 0));
      benchmark::DoNotOptimize(sqlite3_column_text(stmt->get(), 1));
      rows += 1;
    }
    if (rows != 500) fail("select rows");
  }
}

void read_page(benchmark::State& state, const management::ListRequest& request) {
  const auto model = read_model();
  for (auto _ : state) {
    auto page = model->registered_users_page(request);
    if (!page) fail(page.error() == management::PageError::Stale ? "page: stale" : "page: unavailable");
    if (page->rows.size() != 500) fail("page: rows");
    benchmark::DoNotOptimize(page->rows.data());
  }
}

// The total is counted once per users revision: the first page after a change counts every
// account, the pages read at the same revision take the count kept from it. Both are measured.
void BM_FirstPageCounting(benchmark::State& state) {
  management::ListRequest request;
  request.limit = 500;
  for (auto _ : state) {
    state.PauseTiming();
    // Any account change moves the users revision.
    {
      auto lease = accounts_database().database().writer();
      if (!lease ||
          !db::execute_batch(lease->connection(), "UPDATE users SET updated_at = updated_at + 1 WHERE rowid = 1")) {
        fail("touch");
      }
    }
    state.ResumeTiming();
    auto page = read_model()->registered_users_page(request);
    if (!page || page->rows.size() != 500) fail("page");
    benchmark::DoNotOptimize(page->rows.data());
  }
}

void BM_FirstPage(benchmark::State& state) {
  management::ListRequest request;
  request.limit = 500;
  if (!read_model()->registered_users_page(request)) fail("first page");
  read_page(state, request);
}

void BM_MiddlePage(benchmark::State& state) {
  management::ListRequest request;
  request.limit = 500;
  const auto first = read_model()->registered_users_page(request);
  if (!first) fail("first page");
  request.cursor_context = first->context;
  request.cursor_position = std::string("member5") + '\0' + "30";
  read_page(state, request);
}

// What the stored rows cost the writers: one UPDATE of one account (a different one each time)
// inside a transaction left open and rolled back at the end, so the commit, the same for any
// schema, is left out. The session end's transfer totals (user_link_sync) and a transfer's
// balance (point_accounts) are the writes every session makes; their triggers rewrite one part
// of the stored row.
void write_one_account(benchmark::State& state, const char* sql) {
  auto lease = accounts_database().database().writer();
  if (!lease) fail("writer");
  auto& connection = lease->connection();
  if (!db::execute_batch(connection, "BEGIN IMMEDIATE")) fail("begin");
  {
    auto stmt = connection.statement(sql);
    if (!stmt) fail("prepare update");
    std::int64_t n = 1;
    for (auto _ : state) {
      n = (n * 7919 + 13) % (kAccounts - 1) + 1;
      char id[17];
      std::snprintf(id, sizeof id, "%016lld", static_cast<long long>(n));
      sqlite3_bind_blob(stmt->get(), 1, id, 16, SQLITE_TRANSIENT);
      if (!db::detail::step(connection, stmt->get())) fail("update");
      sqlite3_reset(stmt->get());
      if (sqlite3_changes(connection.get()) != 1) fail("update: changes");
    }
  }
  if (!db::execute_batch(connection, "ROLLBACK")) fail("rollback");
}

void BM_LinkSyncUpdate(benchmark::State& state) {
  write_one_account(state,
                    "UPDATE user_link_sync SET last_seen = last_seen + 1, downloads = downloads + 1 WHERE user_id = ?1");
}

void BM_BalanceUpdate(benchmark::State& state) {
  write_one_account(state, "UPDATE point_accounts SET balance = balance + 1 WHERE user_id = ?1");
}

class RatioReporter : public korvane::bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nOne registered page of 500 rows at 1,000,000 accounts over one indexed SELECT of 500 rows:\n");
    for (const char* name : {"BM_FirstPageCounting/iterations:3", "BM_FirstPage", "BM_MiddlePage"}) {
      std::printf("  %-34s %.2f x (goal at most 2)\n", name, time_ratio(name, "BM_IndexedSelect"));
    }
  }
};

}  // namespace

BENCHMARK(BM_IndexedSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageCounting)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MiddlePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkSyncUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalanceUpdate)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  RatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}
