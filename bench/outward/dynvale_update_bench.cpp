// One Dynvale update pass over 20 hosts with the removal of their AAAA records pending (the
// periodic pass: the address echo, 20 DELETE requests, one update for all hosts, the state read
// and stored around them) against the sum of the same 22 requests sent bare, one after another,
// through the same transport to the same fake: the pass's own cost is what it adds to the
// round trips. The fake is the tests' HTTPS Dynvale fake on 127.0.0.1 (TLS verified against its
// CA, a new connection per request); nothing leaves loopback. The two run in turn, the order
// swapped every round, in one process; the report gives the medians and the ratio (pass / bare).
//
// korvane_dynvale_update_bench [rounds, 20 by default]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "fakes/dynvale_fake.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/update/update_pass.hpp"
#include "network/outgoing_http/outgoing_http.hpp"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

constexpr int kHosts = 20;
constexpr std::int64_t kNow = 1'800'000'000;

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::vector<std::string> host_names() {
  std::vector<std::string> hosts;
  for (int i = 0; i < kHosts; ++i) hosts.push_back("host" + std::to_string(i) + ".example");
  return hosts;
}

// The stored state a round starts from: the account and its hosts, never updated, every host's
// AAAA record pending removal.
void reset(const dynvale_account::DynvaleLink& link, const std::string& sealed) {
  dynvale_account::StoredLink state;
  state.account = dynvale_store::StoredAccount{"owner@example.com", sealed};
  for (const auto& host : host_names()) state.hosts.push_back({host, std::nullopt, std::nullopt});
  state.primary = state.hosts.front().fqdn;
  if (!dynvale_account::store_link_state(link, state)) bench_support::fail("storing the link state");
  dynvale_store::StoredIpv6 ipv6;
  ipv6.pending_hosts = host_names();
  if (!dynvale_account::store_ipv6_state(link, ipv6)) bench_support::fail("storing the IPv6 state");
  link.with_run_status([](dynvale_account::LinkRunStatus& status) { status = {}; });
}

// The requests of one pass, as the pass builds them.
std::vector<dynvale_client::ServiceRequest> bare_requests(const std::string& base) {
  std::vector<dynvale_client::ServiceRequest> requests;
  requests.push_back(dynvale_client::build_get_request(base + "/api/ip", {}));
  const std::string authorization = dynvale_client::basic_authorization("owner@example.com", "s3cret-pw");
  for (const auto& host : host_names()) {
    auto request = dynvale_client::build_get_request(base + "/api/v1/hosts/" + host + "/ipv6",
                                                     {{"Authorization", authorization}});
    request.method = dynvale_client::RequestMethod::DELETE;
    requests.push_back(std::move(request));
  }
  requests.push_back(
      dynvale_client::build_update_request(base, "owner@example.com", "s3cret-pw", host_names(), "1.2.3.4", std::nullopt));
  return requests;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  (void)test_helpers::dynvale_test_ca_file();  // names the CA file before the first request
  outgoing_http::initialize_outgoing_http();
  test_helpers::FakeDynvaleService fake("dynvale-update-bench");
  fake.add_account("owner@example.com", "s3cret-pw", host_names());
  std::string answer;
  for (int i = 0; i < kHosts; ++i) answer += "nochg 1.2.3.4\n";
  fake.script_updates({answer});

  bench_support::ScratchDatabase scratch;
  std::ostringstream diagnostics;
  auto transport = std::make_shared<dynvale_client::HttpsDynvaleTransport>(
      std::make_shared<outgoing_http::CurlHttpSender>(), diagnostics);
  dynvale_account::DynvaleLinkOptions options;
  options.diagnostics = &diagnostics;
  auto link = std::make_shared<dynvale_account::DynvaleLink>(
      scratch.database(), transport, dynvale_client::DynvaleEndpoints{fake.base_url(), fake.base_url6()},
      std::move(options));
  const auto sealed = dynvale_account::seal_secret_text(*link, "s3cret-pw");
  if (!sealed) bench_support::fail("sealing the password");
  dynvale_update::LinkServices services{link, std::make_shared<external_address::ExternalAddressState>(),
                                        std::make_shared<local_ipv6::LocalIpv6>(), [] {
                                          return std::optional(dynvale_update::ListenerIpv6Facts{
                                              {*bans::parse_ipv4_dotted_quad("127.0.0.1")}, std::nullopt});
                                        }};
  const auto requests = bare_requests(fake.base_url());

  auto pass = [&] {
    reset(*link, *sealed);
    const auto start = Clock::now();
    const auto outcome = dynvale_update::run_update_pass(services, kNow, dynvale_update::PassKind::Periodic);
    const double took = since(start);
    if (!outcome || *outcome != dynvale_account::UpdateCode::NoChange) bench_support::fail("the update pass");
    if (!dynvale_account::load_ipv6_state(*link)->pending_hosts.empty()) bench_support::fail("the removals");
    return took;
  };
  auto bare = [&] {
    const auto start = Clock::now();
    for (const auto& request : requests) {
      const auto reply = transport->send(request);
      if (!reply || reply->status != 200) bench_support::fail("a bare request");
    }
    return since(start);
  };
  (void)pass();
  (void)bare();
  const auto figures = bench_support::alternate_rounds(rounds, pass, bare);
  std::printf(
      "one update pass over %d hosts with their AAAA removal pending (%zu requests), %d rounds, medians: pass %.3f ms, "
      "the same requests bare %.3f ms, ratio %.3f (rounds %.3f to %.3f)\n",
      kHosts, requests.size(), rounds, figures.first, figures.second, figures.median_ratio, figures.low_ratio,
      figures.high_ratio);
  return 0;
}
