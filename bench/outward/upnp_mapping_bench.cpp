// Eight TCP ports mapped on a fake UPnP gateway by the server's mapping procedure (map_ports
// over the real SSDP search and HTTP transports), against Debian's `upnpc -r` (miniupnpc)
// mapping the same eight ports on the same fake, the two run in turn in one process. Two
// pairs are timed:
// - with discovery: both send their SSDP searches to the group and wait for answers (upnpc
//   waits out its 2 s window; the server's search ends at the first answer that gives it a
//   service, its window being 4 s);
// - without it: upnpc is handed the description's URL (-u), and the server's procedure a search
//   that answers at once with the responder's answer, so both time the description read and
//   the SOAP requests alone.
// The gateway is a description and a WANIPConnection control point over HTTP on 127.0.0.1 that
// accepts every request, and an SSDP responder on the real group, all inside a network
// namespace of the benchmark's own (its loopback up, the group routed to it): nothing leaves
// it. Needs root for the namespace and upnpc on the PATH; says why and stops otherwise.
//
// korvane_upnp_mapping_bench [rounds per pair, 5 by default]

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "fakes/local_udp_responder.hpp"
#include "fakes/local_web_fake.hpp"
#include "network/upnp/gateway_transports.hpp"
#include "network/upnp/port_mapping.hpp"

extern char** environ;

namespace {

using namespace korvane;
using test_helpers::LocalUdpResponder;
using test_helpers::LocalWebFake;
using test_helpers::web_reply;

constexpr std::uint16_t kFirstPort = 8888;
constexpr std::size_t kPorts = 8;

std::string soap_reply(const std::string& action, const std::string& inner) {
  return web_reply(200,
                   "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                       action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + inner +
                       "</u:" + action + "Response></s:Body></s:Envelope>",
                   "Content-Type: text/xml; charset=\"utf-8\"\r\n");
}

// The gateway's web side: what both clients read (the description with its common interface
// service, which upnpc looks for when it discovers, the status, an external address that upnpc
// does not take for a reserved one) and an answer to every other action.
std::string gateway_reply(const std::string& request) {
  if (request.starts_with("GET /d.xml ")) {
    return web_reply(
        200,
        "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
        "<minor>0</minor></specVersion><device>"
        "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device>"
        "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList><service>"
        "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/cif</controlURL>"
        "<eventSubURL>/cifevt</eventSubURL><SCPDURL>/cif.xml</SCPDURL></service></serviceList><deviceList><device>"
        "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList><service>"
        "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl</controlURL>"
        "<eventSubURL>/evt</eventSubURL><SCPDURL>/scpd.xml</SCPDURL></service></serviceList></device>"
        "</deviceList></device></deviceList></device></root>",
        "Content-Type: text/xml\r\n");
  }
  for (const auto* action : {"GetStatusInfo", "GetExternalIPAddress", "AddPortMapping",
                             "GetSpecificPortMappingEntry", "DeletePortMapping"}) {
    if (request.find(std::string("#") + action + "\"") == std::string::npos) continue;
    const std::string name = action;
    if (name == "GetStatusInfo") {
      return soap_reply(name, "<NewConnectionStatus>Connected</NewConnectionStatus>"
                              "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError><NewUptime>1</NewUptime>");
    }
    if (name == "GetExternalIPAddress") {
      return soap_reply(name, "<NewExternalIPAddress>1.2.3.4</NewExternalIPAddress>");
    }
    if (name == "GetSpecificPortMappingEntry") {
      return soap_reply(name, "<NewInternalPort>8888</NewInternalPort><NewInternalClient>127.0.0.1</NewInternalClient>"
                              "<NewEnabled>1</NewEnabled><NewPortMappingDescription>x</NewPortMappingDescription>"
                              "<NewLeaseDuration>0</NewLeaseDuration>");
    }
    return soap_reply(name, "");
  }
  return web_reply(404, "");
}

bool enter_own_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::printf("no network namespace of its own (unshare: %s): not measured\n", std::strerror(errno));
    return false;
  }
  if (std::system("ip link set lo up && ip route add 239.0.0.0/8 dev lo") != 0) {
    std::printf("the namespace's loopback could not be set up with ip: not measured\n");
    return false;
  }
  return true;
}

template <class F>
double seconds_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// upnpc with the arguments; false when it could not be run or failed, its output then printed.
bool run_upnpc(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"upnpc"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char output[] = "/tmp/korvane-upnpc-XXXXXX";
  const int kept = ::mkstemp(output);
  if (kept < 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, kept, 1);
  posix_spawn_file_actions_adddup2(&actions, kept, 2);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, "upnpc", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  const bool ok = spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
  if (!ok) {
    std::string text(4096, '\0');
    const auto n = ::pread(kept, text.data(), text.size(), 0);
    std::printf("upnpc (exit %d) wrote:\n%s\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                text.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0).c_str());
  }
  ::close(kept);
  ::unlink(output);
  return ok;
}

// The responder's answer, handed over at once.
class ImmediateSearch final : public upnp::SearchTransport {
 public:
  explicit ImmediateSearch(std::string location) : location_(std::move(location)) {}
  void search_each(std::string_view, const upnp::AnswerVisitor& visit) override {
    (void)visit({"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\nLOCATION: " + location_ + "\r\n\r\n",
                 "127.0.0.1"});
  }

 private:
  std::string location_;
};

struct Pair {
  std::vector<double> server;
  std::vector<double> upnpc;
  std::vector<double> ratios;
};

void report(const char* what, const Pair& pair) {
  const auto [low, high] = std::minmax_element(pair.ratios.begin(), pair.ratios.end());
  std::printf("%s: server %.1f ms, upnpc %.1f ms (medians of %zu); ratio median %.4f, range %.4f to %.4f "
              "(goal at most 1.0)\n",
              what, bench_support::median(pair.server) * 1e3, bench_support::median(pair.upnpc) * 1e3, pair.ratios.size(), bench_support::median(pair.ratios),
              *low, *high);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!enter_own_network()) return 0;
  LocalWebFake gateway(gateway_reply);
  const std::string location = gateway.base_url() + "/d.xml";
  LocalUdpResponder responder(LocalUdpResponder::OnGroup{}, [&](const std::string& request) -> std::vector<std::string> {
    if (!request.starts_with("M-SEARCH")) return {};
    // The search target asked for, so that either client takes the answer for its own.
    std::string target = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
    if (const auto at = request.find("\r\nST: "); at != std::string::npos) {
      target = request.substr(at + 6, request.find("\r\n", at + 6) - at - 6);
    }
    return {"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + target + "\r\nUSN: uuid:fake::" + target +
            "\r\nLOCATION: " + location + "\r\n\r\n"};
  });
  if (!responder.ready()) {
    std::printf("the SSDP responder could not join the group: not measured\n");
    return 0;
  }

  std::vector<std::uint16_t> ports;
  std::vector<std::string> upnpc_ports;
  for (std::size_t i = 0; i < kPorts; ++i) {
    ports.push_back(static_cast<std::uint16_t>(kFirstPort + i));
    upnpc_ports.push_back(std::to_string(kFirstPort + i));
    upnpc_ports.push_back("TCP");
  }
  std::vector<std::string> discovered{"-r"};
  discovered.insert(discovered.end(), upnpc_ports.begin(), upnpc_ports.end());
  std::vector<std::string> direct{"-u", location, "-r"};
  direct.insert(direct.end(), upnpc_ports.begin(), upnpc_ports.end());
  if (!run_upnpc(direct)) {
    std::printf("upnpc could not map the ports on the fake (is miniupnpc installed?): not measured\n");
    return 0;
  }

  upnp::UdpSsdpSearch search;
  ImmediateSearch immediate(location);
  upnp::HttpGatewayTransport http;
  const auto map_all = [&](upnp::SearchTransport& through) {
    const auto results = upnp::map_ports(through, http, http, ports, std::nullopt);
    const bool mapped = results.size() == kPorts && std::ranges::all_of(results, [](const auto& result) {
                          return result.status == upnp::PortMappingStatus::Mapped;
                        });
    if (!mapped) {
      std::printf("the server's procedure did not map the eight ports: not measured\n");
      std::exit(1);
    }
  };

  Pair with_discovery;
  Pair without_discovery;
  for (int round = 0; round < rounds; ++round) {
    for (auto* pair : {&with_discovery, &without_discovery}) {
      const bool discover = pair == &with_discovery;
      const double ours = seconds_of([&] { map_all(discover ? static_cast<upnp::SearchTransport&>(search) : immediate); });
      bool ran = true;
      const double theirs = seconds_of([&] { ran = run_upnpc(discover ? discovered : direct); });
      if (!ran) {
        std::printf("upnpc failed in round %d: not measured\n", round);
        return 1;
      }
      pair->server.push_back(ours);
      pair->upnpc.push_back(theirs);
      pair->ratios.push_back(ours / theirs);
    }
  }
  report("8 ports with discovery", with_discovery);
  report("8 ports, the description's URL known", without_discovery);
  return 0;
}
