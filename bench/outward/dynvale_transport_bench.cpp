// One Dynvale request (the account's host list, GET with Basic authorization) through the
// server's transport (send_service_request over the outgoing libcurl client: a fresh handle, a
// new TLS connection, certificate and host verified) against the `curl` command line sending
// the same request to the same fake, with the same CA file and a new connection each time. The
// fake is the tests' HTTPS web fake on 127.0.0.1, its certificate made at start; nothing leaves
// loopback. The two run in turn, round after round, in one process; the report gives the median
// and the ratio (transport / curl). Needs curl on the PATH; says why and stops otherwise.
//
// korvane_dynvale_transport_bench [rounds, 50 by default]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/local_web_fake.hpp"
#include "network/dynvale_link/client/service_request.hpp"
#include "network/dynvale_link/client/service_transport.hpp"
#include "data_roots/scratch_dir.hpp"

extern char** environ;

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kHosts =
    R"({"hosts":[{"fqdn":"srv.example.net","hostname":"srv","ipv4":"192.0.2.1","ipv6":null,"status":"active",)"
    R"("updated_at":"2025-01-31T09:05:00Z"}],"limit":5})";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// curl with the request's headers, the CA file, the body to /dev/null; its exit status.
int run_curl(const dynvale_client::ServiceRequest& request, const std::string& ca_file) {
  std::vector<std::string> words = {"curl", "-s", "-o", "/dev/null", "--proto", "=https", "--cacert", ca_file, "-4"};
  for (const auto& [name, value] : request.headers) {
    words.push_back("-H");
    words.push_back(name + ": " + value);
  }
  words.push_back(request.url);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  test_helpers::ScratchDir scratch;
  const auto ca_file = scratch / "ca.pem";
  ::setenv("KORVANE_OUTGOING_CA_FILE", ca_file.c_str(), 1);
  outgoing_http::initialize_outgoing_http();
  test_helpers::LocalWebFake fake(
      [](const std::string&) {
        return test_helpers::web_reply(200, std::string(kHosts), "Content-Type: application/json\r\n");
      },
      ca_file);
  const auto request =
      dynvale_client::build_host_list_request(fake.base_url(), "owner@example.com", "right-password");
  if (run_curl(request, ca_file.string()) != 0) {
    std::printf("curl is not on the PATH or cannot reach the fake; nothing measured\n");
    return 1;
  }
  dynvale_client::HttpsDynvaleTransport transport;
  if (!transport.send(request)) {
    std::printf("the transport cannot reach the fake; nothing measured\n");
    return 1;
  }
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    const auto reply = transport.send(request);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!reply || reply->status != 200) return 1;
    start = Clock::now();
    if (run_curl(request, ca_file.string()) != 0) return 1;
    theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double a = median(ours);
  const double b = median(theirs);
  std::printf("one host-list request, %d rounds, medians: transport %.3f ms, curl command line %.3f ms, ratio %.2f\n",
              rounds, a, b, a / b);
  return 0;
}
