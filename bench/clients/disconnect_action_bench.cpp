// The console's "disconnect" action on 500 online users through the real binary, against the
// reference measured in the same run: 500 protocol kills (610) sent by an Admin client. Each
// round logs in 500 fresh users, times from the request until the last of their connections is
// closed (the action: until its answer has come as well), then does the same with the kills;
// the rounds alternate which goes first. The figure is the ratio of the medians (goal at most
// 1.2). Two rounds by default (one of each order); run it several times for a range: past about
// two thousand logins of one run the loopback logins start to fail. Not a Google Benchmark: it
// drives sockets and prints its own figures.
//
//   korvane_disconnect_action_bench [rounds] [users]

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"
#include "clients/loopback_admin.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/random_uuid.hpp"

namespace {

using BenchServer = korvane::bench_support::LoadBenchServer;
using Clients = std::vector<std::unique_ptr<korvane::test_helpers::LoopbackFrameConnection>>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kKill = 610;

// The users of one half-round, logged in; empty when one failed.
Clients log_in_all(std::uint16_t port, const std::string& prefix, std::size_t users) {
  Clients clients;
  for (std::size_t n = 0; n < users; ++n) {
    auto client = korvane::bench_support::log_in_client(port, prefix + std::to_string(n));
    if (!client) {
      std::fprintf(stderr, "user %zu of %zu did not log in\n", n, users);
      return {};
    }
    clients.push_back(std::move(client));
  }
  return clients;
}

bool all_closed(Clients& clients) {
  return std::all_of(clients.begin(), clients.end(), [](const auto& client) { return client->closed_within(30s); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked_rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t rounds = asked_rounds > 0 ? asked_rounds : 2;
  const std::size_t asked_users = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t users = std::min<std::size_t>(asked_users > 0 ? asked_users : 500, 500);

  BenchServer server;
  server.admin_port = server.admin_port_held.port();
  const auto seed = [](const korvane::db::MainDatabase& database) {
    korvane::accounts::AccountWrite write;
    write.level = 3;
    write.username = "killer";
    write.credential = korvane::protocol::SecretBytes(korvane::protocol::Bytes::copy_of("killpass"));
    write.created_by = "bench";
    write.last_set_by = "bench";
    write.new_id = korvane::db::random_uuid_v4().value_or(korvane::db::RowId{1});
    return korvane::accounts::register_or_update_account(database, write).has_value();
  };
  if (!server.start("disconnect-action", {}, seed)) return 1;
  auto killer = std::make_unique<korvane::test_helpers::LoopbackFrameConnection>(server.port);
  if (!killer->connected() || !killer->send(2, "killer killpass 6699 \"bench-client 1.0\" 3") ||
      !korvane::bench_support::await_type(*killer, 3)) {
    std::fprintf(stderr, "the Admin did not log in\n");
    server.stop();
    return 1;
  }
  // The loopback bypass: no password is required on a fresh data root.
  const std::vector<std::string> admin{korvane::test_helpers::admin_origin(server.admin_port),
                                       korvane::test_helpers::kJsonContent};

  std::vector<double> action_us;
  std::vector<double> kill_us;
  bool failed = false;
  const auto run_action = [&](std::size_t round) {
    const std::string prefix = "a" + std::to_string(round) + "u";
    Clients clients = log_in_all(server.port, prefix, users);
    if (clients.empty()) return false;
    std::string body = R"({"action":"disconnect","names":[)";
    for (std::size_t n = 0; n < users; ++n) body += (n ? ",\"" : "\"") + prefix + std::to_string(n) + "\"";
    body += "]}";
    const auto start = Clock::now();
    const auto answer = korvane::test_helpers::http_request(server.admin_port, "POST",
                                                            "/api/v1/admin/users/online/actions", admin, body);
    if (answer.status != 200 || answer.body.find("\"unavailable\"") != std::string::npos || !all_closed(clients)) {
      std::fprintf(stderr, "the action failed: %d %.200s\n", answer.status, answer.body.c_str());
      return false;
    }
    action_us.push_back(korvane::bench_support::micros_since(start));
    return true;
  };
  const auto run_kills = [&](std::size_t round) {
    const std::string prefix = "k" + std::to_string(round) + "u";
    Clients clients = log_in_all(server.port, prefix, users);
    if (clients.empty()) return false;
    const auto start = Clock::now();
    for (std::size_t n = 0; n < users; ++n) {
      if (!killer->send(kKill, prefix + std::to_string(n))) return false;
    }
    if (!all_closed(clients)) {
      std::fprintf(stderr, "the kills did not close every user\n");
      return false;
    }
    kill_us.push_back(korvane::bench_support::micros_since(start));
    return true;
  };
  for (std::size_t round = 0; round < rounds && !failed; ++round) {
    const bool action_first = round % 2 == 0;
    failed = action_first ? !(run_action(round) && run_kills(round)) : !(run_kills(round) && run_action(round));
  }
  server.stop();

  const double action = korvane::bench_support::percentile(action_us, 0.5);
  const double kills = korvane::bench_support::percentile(kill_us, 0.5);
  std::printf("disconnect action on %zu online users: %zu rounds, median %.0f us (range %.0f to %.0f); %zu protocol "
              "kills by an Admin: median %.0f us (range %.0f to %.0f); ratio %.2f (goal at most 1.2)\n",
              users, action_us.size(), action, korvane::bench_support::percentile(action_us, 0),
              korvane::bench_support::percentile(action_us, 1), users, kills,
              korvane::bench_support::percentile(kill_us, 0), korvane::bench_support::percentile(kill_us, 1),
              kills > 0 ? action / kills : 0.0);
  return failed ? 1 : 0;
}
