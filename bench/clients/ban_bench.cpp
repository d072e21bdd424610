// The login ban check (find_matching_active_ban) at 0, 1,000 and 10,000 stored bans, beside one
// point SELECT of a ban row on a kept connection with a kept prepared statement, all in one run;
// the table at the end gives each time as a ratio to that SELECT. "Miss" is a login that no ban
// refuses (the index answers alone); "hit" is a banned login (the index, then the one row read on
// a connection of its own); "plain scan" is the check as it was before the index: every ban row
// read on a fresh connection and matched in turn. Also the rebuild after a ban change and the
// recent-address window: filled with 100,000 addresses, and asked while it holds them.
//
// The bans: a fixed mix of literal user names (50 %), literal IPv4 addresses (25 %), IPv4 ranges
// (10 %), IPv6 networks (10 %) and user-or-address wildcard patterns (5 %, at most 20). The
// wildcard-heavy mix ("Wildcards" in the name) makes every fourth ban a wildcard pattern, with no
// cap: a miss there shows what the byte filters in front of the patterns save.

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "time_reporter.hpp"

#include "storage/bans/ban_index.hpp"
#include "storage/bans/ban_index_rows.hpp"
#include "storage/bans/ban_store.hpp"
#include "bench_support.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "commands/login/decision/recent_address_window.hpp"

namespace {

namespace accounts = korvane::accounts;
namespace bans = korvane::bans;
namespace db = korvane::db;
namespace login = korvane::login;
using korvane::bench_support::fail;
using korvane::bench_support::ScratchDatabase;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kMaxPatterns = 20;

bans::ImportedBan ban_number(std::int64_t i) {
  bans::ImportedBan ban;
  ban.admin = "op";
  ban.reason = "bench";
  ban.banned_at = kNow;
  const auto octet = [&](std::int64_t shift) { return std::to_string((i >> shift) & 0xff); };
  const std::int64_t slot = i % 20;
  if (slot == 19 && i / 20 < kMaxPatterns) {
    if (i % 40 == 19) {
      ban.username = "spam" + std::to_string(i) + "*bot";
    } else {
      ban.ip_address = "172.16." + octet(0) + ".*";
    }
  } else if (slot < 10 || slot == 19) {
    ban.username = "banned-user-" + std::to_string(i);
  } else if (slot < 15) {
    ban.ip_address = "10." + octet(16) + "." + octet(8) + "." + octet(0);
  } else if (slot < 17) {
    ban.ip_address = "192.168." + octet(0) + ".0-192.168." + octet(0) + "." + octet(4);
  } else {
    ban.ip_address = "2001:db8:" + std::to_string(i) + "::/48";
  }
  return ban;
}

// Every fourth ban a user-or-address wildcard pattern, the others as in the usual mix.
bans::ImportedBan wildcard_heavy_ban_number(std::int64_t i) {
  if (i % 4 != 3) return ban_number(i);
  bans::ImportedBan ban;
  ban.admin = "op";
  ban.reason = "bench";
  ban.banned_at = kNow;
  if (i % 8 == 3) {
    ban.username = "spam" + std::to_string(i) + "*bot";
  } else {
    ban.ip_address = "172." + std::to_string(16 + (i >> 8)) + "." + std::to_string(i & 0xff) + ".*";
  }
  return ban;
}

enum class Mix { Usual, WildcardHeavy };

// One scratch database per ban count and mix, filled once and kept for the whole run.
class Fixture {
 public:
  static Fixture& with_bans(std::int64_t count, Mix mix = Mix::Usual) {
    static std::map<std::pair<std::int64_t, Mix>, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[{count, mix}];
    if (!slot) slot.reset(new Fixture(count, mix));
    return *slot;
  }

  const db::MainDatabase& database() const { return scratch_.database(); }
  const bans::BanId& some_id() const { return some_id_; }

 private:
  Fixture(std::int64_t count, Mix mix) {
    std::vector<bans::ImportedBan> stored;
    for (std::int64_t i = 0; i < count; ++i) {
      stored.push_back(mix == Mix::WildcardHeavy ? wildcard_heavy_ban_number(i) : ban_number(i));
    }
    bans::ImportedBan known;
    known.username = "known-offender";
    known.banned_at = kNow;
    stored.push_back(known);
    if (!bans::import_bans(database(), stored)) fail("import_bans");
    auto found = bans::find_matching_active_ban(database(), "known-offender", "198.51.100.9", kNow);
    if (!found || !*found) fail("the known ban is not found");
    some_id_ = (*found)->id;
  }

  ScratchDatabase scratch_;
  bans::BanId some_id_{};
};

void BM_KeptPreparedSelect(benchmark::State& state) {
  Fixture& fixture = Fixture::with_bans(state.range(0));
  auto connection = db::configure_connection(fixture.database());
  if (!connection) fail("configure_connection");
  auto stmt = connection->statement(bans::kBanRowById);
  if (!stmt) fail("prepare");
  const db::SqlValue id{db::BlobView{fixture.some_id()}};
  for (auto _ : state) {
    auto row = db::query_prepared_single_row(*connection, stmt->get(), std::span(&id, 1),
                                             bans::read_stored_ban_row);
    if (!row) fail("point select");
    benchmark::DoNotOptimize(row->tries);
  }
}

void BM_BanCheckMiss(benchmark::State& state) {
  Fixture& fixture = Fixture::with_bans(state.range(0));
  for (auto _ : state) {
    auto found = bans::find_matching_active_ban(fixture.database(), "welcome-guest", "198.51.100.7", kNow);
    if (!found || *found) fail("miss");
  }
}

// The miss again, with a quarter of the bans wildcard patterns.
void BM_BanCheckMissWildcards(benchmark::State& state) {
  Fixture& fixture = Fixture::with_bans(state.range(0), Mix::WildcardHeavy);
  for (auto _ : state) {
    auto found = bans::find_matching_active_ban(fixture.database(), "welcome-guest", "198.51.100.7", kNow);
    if (!found || *found) fail("miss");
  }
}

void BM_BanCheckHit(benchmark::State& state) {
  Fixture& fixture = Fixture::with_bans(state.range(0));
  for (auto _ : state) {
    auto found =
        bans::find_matching_active_ban(fixture.database(), "known-offender", "198.51.100.7", kNow);
    if (!found || !*found) fail("hit");
  }
}

// The ratio of the goal, measured interleaved: each iteration times a batch of checks against the
// store with no bans and a batch against 10,000, so that a change in the machine's load meets both
// alike (separate benchmarks of a 0.4 µs check, run seconds apart, drift by more than the goal).
// Argument 0 is the miss, 1 the banned login; the ratio is printed at the end.
std::map<std::string, double>& interleaved_ratios() {
  static std::map<std::string, double> ratios;
  return ratios;
}

void BM_BanCheckInterleaved(benchmark::State& state) {
  const bool hit = state.range(0) == 1;
  Fixture& none = Fixture::with_bans(0);
  Fixture& many = Fixture::with_bans(10000);
  const char* user = hit ? "known-offender" : "welcome-guest";
  const auto check = [&](const Fixture& fixture) {
    auto found = bans::find_matching_active_ban(fixture.database(), user, "198.51.100.7", kNow);
    if (!found || found->has_value() != hit) fail("interleaved check");
  };
  const int batch = hit ? 20 : 500;
  using Clock = std::chrono::steady_clock;
  Clock::duration with_none{};
  Clock::duration with_many{};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) check(none);
    const auto middle = Clock::now();
    for (int i = 0; i < batch; ++i) check(many);
    with_none += middle - start;
    with_many += Clock::now() - middle;
  }
  interleaved_ratios()[hit ? "banned login" : "login no ban refuses"] =
      std::chrono::duration<double>(with_many) / std::chrono::duration<double>(with_none);
}

// The check as it was before the index, built from the same public pieces.
void BM_BanCheckPlainScan(benchmark::State& state) {
  Fixture& fixture = Fixture::with_bans(state.range(0));
  for (auto _ : state) {
    auto connection = db::configure_connection(fixture.database());
    if (!connection) fail("configure_connection");
    auto transaction = db::StoreTransaction::begin(*connection, db::kBeginDeferred);
    if (!transaction) fail("begin");
    auto rows = bans::read_stored_ban_rows(*connection);
    if (!rows) fail("read");
    if (!transaction->commit()) fail("commit");
    bool any = false;
    for (const bans::StoredBanRow& row : *rows) {
      if (bans::ban_row_applies(bans::ban_index_row(row), "welcome-guest", "198.51.100.7", kNow)) {
        any = true;
        break;
      }
    }
    if (any) fail("plain scan");
  }
}

// A ban change makes the next check read every row again and build a new index.
void BM_BanCheckAfterChange(benchmark::State& state) {
  Fixture& fixture = Fixture::with_bans(state.range(0));
  for (auto _ : state) {
    fixture.database().ban_index().note_change();
    auto found = bans::find_matching_active_ban(fixture.database(), "welcome-guest", "198.51.100.7", kNow);
    if (!found || *found) fail("after change");
  }
}

constexpr std::uint32_t kWindowAddresses = 100'000;

void fill_window(login::RecentAddressWindow& window, login::RecentAddressWindow::Clock::time_point now) {
  for (std::uint32_t i = 0; i < kWindowAddresses; ++i) {
    const auto address = accounts::LoginAddress::v4({10, static_cast<std::uint8_t>(i >> 16),
                                               static_cast<std::uint8_t>(i >> 8),
                                               static_cast<std::uint8_t>(i)});
    if (!window.add_if_absent(address, now)) fail("window add");
  }
}

// 100,000 different addresses added to an empty window.
void BM_RecentAddressWindowFill(benchmark::State& state) {
  const auto start = login::RecentAddressWindow::Clock::now();
  for (auto _ : state) {
    login::RecentAddressWindow window(start);
    fill_window(window, start);
  }
}

// 100,000 addresses in the window, then one lookup of an address that is there and one that is not.
void BM_RecentAddressWindow(benchmark::State& state) {
  const auto start = login::RecentAddressWindow::Clock::now();
  login::RecentAddressWindow window(start);
  fill_window(window, start);
  const auto present = *accounts::LoginAddress::parse("::ffff:10.1.2.3");
  const auto absent = *accounts::LoginAddress::parse("192.0.2.1");
  for (auto _ : state) {
    if (!window.contains(present, start) || window.contains(absent, start)) fail("window");
  }
}

BENCHMARK(BM_KeptPreparedSelect)->Arg(0)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BanCheckMiss)->Arg(0)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BanCheckMissWildcards)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BanCheckHit)->Arg(0)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BanCheckInterleaved)->Arg(0)->Arg(1)->MinTime(3.0);
BENCHMARK(BM_BanCheckPlainScan)->Arg(0)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BanCheckAfterChange)->Arg(0)->Arg(1000)->Arg(10000);
BENCHMARK(BM_RecentAddressWindowFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecentAddressWindow);

// Prints the usual table, then every time as a ratio to the kept prepared SELECT at the same
// ban count, then each login check at 10,000 stored bans as a ratio to the same check at none,
// from the separate benchmarks and measured interleaved (the goal for the login refusal check:
// at most 1.2).
class RatioReporter : public korvane::bench_support::TimeCollectingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratio to the kept prepared SELECT at the same ban count:\n");
    for (const auto& [name, seconds] : seconds_) {
      const std::size_t slash = name.find('/');
      const std::string arg = slash == std::string::npos ? "" : name.substr(slash);
      const auto base = seconds_.find("BM_KeptPreparedSelect" + arg);
      if (base == seconds_.end() || name.starts_with("BM_KeptPreparedSelect") ||
          name.starts_with("BM_BanCheckInterleaved")) {
        continue;
      }
      std::printf("  %-32s %10.2f us  %8.2f x\n", name.c_str(), seconds * 1e6,
                  seconds / base->second);
    }
    std::printf("\nratio of 10,000 stored bans to none, same check:\n");
    for (const char* check : {"BM_BanCheckMiss", "BM_BanCheckHit"}) {
      const auto many = seconds_.find(std::string(check) + "/10000");
      const auto none = seconds_.find(std::string(check) + "/0");
      if (many == seconds_.end() || none == seconds_.end()) continue;
      std::printf("  %-32s %8.2f x\n", check, many->second / none->second);
    }
    std::printf("\nthe same, measured interleaved (BM_BanCheckInterleaved; goal at most 1.2):\n");
    for (const auto& [check, ratio] : interleaved_ratios()) {
      std::printf("  %-32s %8.2f x\n", check.c_str(), ratio);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}
