// Registered logins per second through the login auth service (authenticate_registered_login:
// the whole decision, one Argon2id verification each) with its store-job limit at 1, at 2 and
// at every core, against the cost of one Argon2id verification measured in the same run. The
// bound is limit / cost: the summary prints each rate as a ratio to it.

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "storage/db/maintenance/main_checkpoint.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/processors.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "base/security/password_hash.hpp"
#include "time_reporter.hpp"

namespace {

using namespace korvane;
using bench_support::fail;
using bench_support::member_name;

constexpr int kAccounts = 32;
constexpr int kLoginsPerSlot = 4;

std::uint64_t cores() { return rt::usable_processors(); }

struct Fixture {
  bench_support::ScratchDatabase scratch;
  const db::MainDatabase* database = &scratch.database();
  std::string hash;

  Fixture() {
    (void)bench_support::store_member_accounts(*database, kAccounts, 0x41);
    if (!db::run_main_wal_checkpoint(*database)) fail("checkpoint");
    auto made = security::hash_password(std::string_view("pw"));
    if (!made) fail("hash");
    hash = std::move(*made);
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_Argon2idVerification(benchmark::State& state) {
  Fixture& f = fixture();
  const protocol::SecretBytes password(std::string_view("pw"));
  for (auto _ : state) {
    auto matched = security::verify_password_hash(f.hash, password);
    if (!matched || !*matched) fail("verify");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Argon2idVerification)->UseRealTime();

login::LoginVerificationRequest request_for(const Fixture& f, int n) {
  const auto address = *accounts::LoginAddress::parse("192.0.2.7");
  return login::LoginVerificationRequest{
      .operation_log = nullptr,
      .database = *f.database,
      .nickname = member_name(n),
      .name_key = encoding::lowercase_chars(member_name(n)),
      .password = protocol::SecretBytes(std::string_view("pw")),
      .peer = login::LoginPeer{address, 4000},
      .ban_address = address,
      .request_time = std::chrono::system_clock::now(),
      .recent_addresses = nullptr,
  };
}

// One iteration: kLoginsPerSlot logins per store-job permit, all started at once.
void BM_RegisteredLogins(benchmark::State& state) {
  Fixture& f = fixture();
  const auto limit = static_cast<std::uint64_t>(state.range(0));
  rt::Runtime runtime(rt::RuntimeOptions{.io_threads = 2});
  auto service = login_auth::LoginAuthService::create(*f.database, limit, cores());
  if (!service) fail("service");
  const int logins = static_cast<int>(limit) * kLoginsPerSlot;
  int next = 0;
  for (auto _ : state) {
    std::vector<rt::JoinHandle<bool>> tasks;
    for (int i = 0; i < logins; ++i) {
      auto one = [](std::shared_ptr<login_auth::LoginAuthService> s, login::LoginVerificationRequest r)
          -> rt::Awaitable<bool> {
        auto verdict = co_await login_auth::authenticate_registered_login(*s, nullptr, std::move(r));
        co_return verdict && std::holds_alternative<login::login_outcome::AcceptedRegistered>(*verdict);
      };
      tasks.push_back(rt::spawn(runtime, one(*service, request_for(f, next++ % kAccounts))));
    }
    auto all = [](std::vector<rt::JoinHandle<bool>> handles) -> rt::Awaitable<bool> {
      bool every = true;
      for (auto& handle : handles) {
        auto joined = co_await handle.join();
        every = every && joined && *joined;
      }
      co_return every;
    };
    if (!rt::block_on(runtime, all(std::move(tasks)))) fail("login");
  }
  state.SetItemsProcessed(state.iterations() * logins);
}
BENCHMARK(BM_RegisteredLogins)->Arg(1)->Arg(2)->Arg(static_cast<std::int64_t>(cores()))->UseRealTime()->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) rates_[run.benchmark_name()] = items->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto verify = rates_.find("BM_Argon2idVerification/real_time");
    if (verify == rates_.end() || verify->second <= 0) return;
    std::printf("\nArgon2id verification: %.1f ms (%.1f per second on one core)\n", 1e3 / verify->second,
                verify->second);
    for (const auto& [name, rate] : rates_) {
      if (!name.starts_with("BM_RegisteredLogins/")) continue;
      const std::uint64_t limit = std::stoull(name.substr(std::string("BM_RegisteredLogins/").size()));
      const double bound = static_cast<double>(std::min(limit, cores())) * verify->second;
      std::printf("store-job limit %llu: %.1f logins/s, bound %.1f (limit / verification cost), ratio %.2f\n",
                  static_cast<unsigned long long>(limit), rate, bound, rate / bound);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return korvane::bench_support::run_benchmarks(argc, argv, reporter);
}
