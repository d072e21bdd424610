// The import-facenap apply of 100,000 users (what `import-facenap --source F --data-root D
// --apply` does after its plan: the pre-import backup, the staged copy with the settings and
// the users' rows and audit event, the copy's check, and the swap into main.sqlite), against the
// least any writer of the same rows does: a bare SQLite insert of the same users, user_state,
// user_link_sync, registration_presence and point_accounts rows (values made beforehand, one
// transaction, statements prepared once) into a database of the same schema. Each round takes a
// fresh data root for both, in turns, so that a change of load falls on both alike. The goal is
// at most twice the bare insert's time. The apply's users write grows its page cache; further
// rounds measure the bare insert with that same cache as well, the stricter reference.

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/import/facenap_import_plan.hpp"
#include "app/import/facenap_source.hpp"
#include "app/import/import_staging.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/password_hash.hpp"
#include "base/security/sealed_value.hpp"
#include "bench_support.hpp"
#include "facenap_installation.hpp"
#include "storage/db/grown_page_cache.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "name_key.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::bench_support::fail;
using korvane::bench_support::kInstallationUsers;

// Rounds unless the first argument gives another number.
constexpr int kRounds = 5;

double seconds_of(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A fresh, empty data root; removed with everything in it when the value goes.
struct FreshRoot {
  FreshRoot() {
    std::string pattern = (fs::temp_directory_path() / "korvane-apply-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("making a data root");
    path = pattern;
  }
  ~FreshRoot() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  FreshRoot(const FreshRoot&) = delete;
  FreshRoot& operator=(const FreshRoot&) = delete;
  fs::path main() const { return path / "main.sqlite"; }
  fs::path path;
};

// One user's values as the bare insert binds them.
struct UserRow {
  std::array<std::uint8_t, 16> id{};
  std::string name;
  std::string name_key;
  std::vector<std::uint8_t> sealed;
  std::int64_t level = 0;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::int64_t last_ipv4 = 0;
  std::int64_t last_seen = 0;
  std::int64_t state_bits = 0;
  std::int64_t balance = 0;
};

// The installation's users as rows: the same names, counters and balances, each credential
// sealed under a key of its own; one quick hash stands for every user's (all are the same
// length, and the hash is the importer's work, not the insert's).
std::vector<UserRow> rows_of(const korvane::facenap_import::FaceNapSource& source, std::string& hash) {
  korvane::bench_support::ScratchDatabase scratch;
  auto key = korvane::security::load_or_create_application_secret(scratch.database());
  if (!key) fail("loading an application key");
  auto quick = korvane::security::quick_hash_password("abcdefghijklmnop");
  if (!quick) fail("hashing");
  hash = std::move(*quick);
  std::vector<UserRow> rows;
  rows.reserve(source.users.size());
  for (const auto& user : source.users) {
    UserRow row;
    auto id = korvane::db::random_uuid_v4();
    auto password = source.users_file.password_of(user);
    if (!id || !password) fail("making a row");
    std::copy(id->begin(), id->end(), row.id.begin());
    row.name = std::string(source.users_file.name_of(user));
    row.name_key = korvane::encoding::lowercase_chars(row.name);
    auto sealed = korvane::security::seal_with_application_key(*key, *password);
    if (!sealed) fail("sealing");
    const auto& bytes = sealed->bytes();
    row.sealed.assign(bytes.begin(), bytes.end());
    row.level = user.level;
    row.downloads = static_cast<std::int64_t>(user.downloads);
    row.uploads = static_cast<std::int64_t>(user.uploads);
    row.last_ipv4 = static_cast<std::int64_t>(user.last_ip[0]) | std::int64_t{user.last_ip[1]} << 8 |
                    std::int64_t{user.last_ip[2]} << 16 | std::int64_t{user.last_ip[3]} << 24;
    row.last_seen = static_cast<std::int64_t>(user.last_seen);
    row.state_bits = user.state_bits;
    row.balance = user.points().value_or(0);
    rows.push_back(std::move(row));
  }
  return rows;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    fail(what);
  }
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), db, sql);
  return statement;
}

void run(sqlite3_stmt* statement, sqlite3* db) {
  check(sqlite3_step(statement), db, sqlite3_sql(statement));
  sqlite3_reset(statement);
}

// The rows into a database of the server's schema, as plainly as SQLite allows; `grown`, the
// page cache the apply's users write takes, in place of SQLite's default.
void bare_insert(const fs::path& path, const std::vector<UserRow>& rows, const std::string& hash, bool grown) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  if (grown) {
    const std::string pragma(korvane::db::GrownPageCache::kGrown);
    check(sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr), db, "cache");
  }
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* users = prepare(
      db,
      "INSERT INTO users (id, username, username_key, username_key_version, password_hash, password_kind, level, "
      "enabled, created_at, updated_at, created_by) VALUES (?, ?, ?, 1, ?, 'normal', ?, 1, ?, ?, 'facenap-import')");
  sqlite3_stmt* state = prepare(db, "INSERT INTO user_state (user_id, generic_wallop_preference) VALUES (?, 'visible')");
  sqlite3_stmt* link = prepare(
      db,
      "INSERT INTO user_link_sync (user_id, password_ciphertext, credential_encoding, downloads, uploads, last_ipv4, "
      "last_seen, state_bits, created, created_by, last_set_by) VALUES (?, ?, 'slavanap_encoded', ?, ?, ?, ?, ?, ?, "
      "'facenap-import', 'facenap-import')");
  sqlite3_stmt* presence = prepare(db, "INSERT INTO registration_presence (user_id, present) VALUES (?, 1)");
  sqlite3_stmt* points = prepare(db, "INSERT INTO point_accounts (user_id, balance, updated_at) VALUES (?, ?, ?)");
  const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
  const char* stamp = "2026-12-30T12:00:00.000Z";
  for (const UserRow& row : rows) {
    sqlite3_bind_blob(users, 1, row.id.data(), 16, SQLITE_STATIC);
    sqlite3_bind_text(users, 2, row.name.data(), static_cast<int>(row.name.size()), SQLITE_STATIC);
    sqlite3_bind_text(users, 3, row.name_key.data(), static_cast<int>(row.name_key.size()), SQLITE_STATIC);
    sqlite3_bind_text(users, 4, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    sqlite3_bind_int64(users, 5, row.level);
    sqlite3_bind_int64(users, 6, now);
    sqlite3_bind_int64(users, 7, now);
    run(users, db);
    sqlite3_bind_blob(state, 1, row.id.data(), 16, SQLITE_STATIC);
    run(state, db);
    sqlite3_bind_blob(link, 1, row.id.data(), 16, SQLITE_STATIC);
    sqlite3_bind_blob(link, 2, row.sealed.data(), static_cast<int>(row.sealed.size()), SQLITE_STATIC);
    sqlite3_bind_int64(link, 3, row.downloads);
    sqlite3_bind_int64(link, 4, row.uploads);
    sqlite3_bind_int64(link, 5, row.last_ipv4);
    sqlite3_bind_int64(link, 6, row.last_seen);
    sqlite3_bind_int64(link, 7, row.state_bits);
    sqlite3_bind_int64(link, 8, now);
    run(link, db);
    sqlite3_bind_blob(presence, 1, row.id.data(), 16, SQLITE_STATIC);
    run(presence, db);
    sqlite3_bind_blob(points, 1, row.id.data(), 16, SQLITE_STATIC);
    sqlite3_bind_int64(points, 2, row.balance);
    sqlite3_bind_text(points, 3, stamp, -1, SQLITE_STATIC);
    run(points, db);
  }
  for (sqlite3_stmt* statement : {users, state, link, presence, points}) sqlite3_finalize(statement);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  check(sqlite3_close(db), db, "close");
}

struct Times {
  std::vector<double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : kRounds;
  if (rounds < 1) fail("the number of rounds");
  std::ostringstream diagnostics;
  auto source = korvane::facenap_import::load_facenap_source(korvane::bench_support::generated_installation(),
                                                              1700000000, diagnostics);
  if (!source || source->users.size() != kInstallationUsers) fail("loading the installation");
  std::string hash;
  const std::vector<UserRow> rows = rows_of(*source, hash);

  Times apply_times;
  Times insert_times;
  Times grown_times;
  const auto apply = [&] {
    FreshRoot root;
    std::optional<korvane::db::MainDatabase> target{korvane::db::schema::open_main_database(root.main()).value()};
    auto plan = korvane::facenap_import::plan_facenap_import(*source, *target);
    if (!plan) fail("planning");
    const double wall = seconds_of(CLOCK_MONOTONIC);
    const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    auto applied = korvane::facenap_import::apply_facenap_import(*source, *plan, *target, root.path);
    const double spent = seconds_of(CLOCK_MONOTONIC) - wall;
    apply_times.cpu.push_back(seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    if (!applied || applied->imported_users != kInstallationUsers) fail("applying");
    target.reset();
    return spent;
  };
  const auto insert_with = [&](bool grown, Times& times) {
    FreshRoot root;
    if (!korvane::db::schema::open_main_database(root.main())) fail("making the schema");
    const double wall = seconds_of(CLOCK_MONOTONIC);
    const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    bare_insert(root.main(), rows, hash, grown);
    const double spent = seconds_of(CLOCK_MONOTONIC) - wall;
    times.cpu.push_back(seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    return spent;
  };
  const auto insert = [&] { return insert_with(false, insert_times); };
  const auto insert_grown = [&] { return insert_with(true, grown_times); };

  // The goal's reference first; then, in rounds of their own, the same insert with the apply's
  // grown cache, the stricter reference.
  const double users = static_cast<double>(kInstallationUsers);
  const auto report = [&](const char* reference, const korvane::bench_support::AlternatedRounds& turns,
                          const Times& times, const char* goal) {
    std::printf("apply of %.0f users: %.3f s, %.0f users/s, %.2f us processor time per user\n", users, turns.first,
                users / turns.first, korvane::bench_support::median(apply_times.cpu) / users * 1e6);
    std::printf("%s: %.3f s, %.0f users/s, %.2f us processor time per user\n", reference, turns.second,
                users / turns.second, korvane::bench_support::median(times.cpu) / users * 1e6);
    std::printf("ratio %.2f (rounds %.2f to %.2f, medians of %d rounds%s)\n\n", turns.median_ratio, turns.low_ratio,
                turns.high_ratio, rounds, goal);
    apply_times.cpu.clear();
  };
  const auto bare = korvane::bench_support::alternate_rounds(rounds, apply, insert);
  report("bare insert of the same rows, SQLite's default cache", bare, insert_times, "; goal at most 2");
  const auto grown = korvane::bench_support::alternate_rounds(rounds, apply, insert_grown);
  report("bare insert of the same rows, the apply's grown cache", grown, grown_times, "");
  return 0;
}
