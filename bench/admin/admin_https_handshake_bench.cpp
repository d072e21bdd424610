// TLS handshakes on the admin listener from an outside address of this host, against
// `openssl s_server` with the same certificate and key, measured by the same client in the same
// run, rounds alternated. The admin listener runs in this process with external exposure and one
// installed certificate; each handshake is a new TCP connection, the server name sent, ALPN
// http/1.1 offered, closed after the handshake. Not a Google Benchmark: it prints the two rates
// and their ratio (the goal is at least 0.9).
//
//   korvane_admin_https_handshake_bench [handshakes per round] [rounds]

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "admin/listener/http/router.hpp"
#include "admin/listener/https/admin_https_state.hpp"
#include "admin/listener/lifecycle/admin_server.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

extern char** environ;

namespace {

using namespace korvane;
constexpr const char* kHost = "admin.bench.example";

std::optional<std::string> outside_ipv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int connect_to(const std::string& ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One handshake: whether it completed with ALPN http/1.1.
bool handshake(SSL_CTX* client, const std::string& ip, std::uint16_t port) {
  const int fd = connect_to(ip, port);
  if (fd < 0) return false;
  SSL* tls = SSL_new(client);
  SSL_set_fd(tls, fd);
  SSL_set_tlsext_host_name(tls, kHost);
  bool done = SSL_connect(tls) == 1;
  if (done) {
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(tls, &protocol, &length);
    done = std::string_view(reinterpret_cast<const char*>(protocol), length) == "http/1.1";
    SSL_shutdown(tls);
  }
  SSL_free(tls);
  ::close(fd);
  return done;
}

// Handshakes per second over `count` handshakes; 0 when one fails.
double rate(SSL_CTX* client, const std::string& ip, std::uint16_t port, std::size_t count) {
  const auto begun = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    if (!handshake(client, ip, port)) return 0;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
  return static_cast<double>(count) / took.count();
}

std::uint16_t free_port(const std::string& ip) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t per_round = asked > 0 ? asked : 500;
  const std::size_t asked_rounds = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t rounds = asked_rounds > 0 ? asked_rounds : 6;
  const auto ip = outside_ipv4();
  if (!ip) {
    std::fprintf(stderr, "no non-loopback IPv4 address on this host\n");
    return 1;
  }
  // The certificate and key both servers serve: P-256, valid a day, for the bench host.
  const auto dir = std::filesystem::temp_directory_path() / ("korvane-https-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=" +
                           std::string(kHost) + " -addext subjectAltName=DNS:" + kHost + " -keyout " +
                           (dir / "key.pem").native() + " -out " + (dir / "chain.pem").native() + " 2>/dev/null";
  if (std::system(make.c_str()) != 0) return 1;
  const std::string chain = read_file(dir / "chain.pem");
  const std::string key = read_file(dir / "key.pem");
  const std::int64_t now = std::time(nullptr);
  auto prepared = admin_https::build_certified_key(chain, key, kHost, now);
  if (!prepared) return 1;

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_lifecycle::AdminSocketAddress bind_to;
  bind_to.ip = *bans::parse_ip_address(*ip);
  auto listener = admin_lifecycle::bind_admin_socket(bind_to);
  if (!listener) return 1;
  auto [stop, stop_receiver] = rt::watch::channel<bool>(false);
  auto [access, bind_receiver] = admin_lifecycle::make_admin_access_runtime(
      admin_lifecycle::AdminAccessState{false, admin_lifecycle::AdminAccessExposure::External,
                                        listener->local_address()},
      false);
  auto https = std::make_shared<admin_https::AdminHttpsState>();
  https->set_enabled(true);
  admin_https::install_certificate_set(*https, {{kHost, std::move(*prepared)}}, kHost);
  admin_http::Router router;
  auto task = rt::spawn(runtime, admin_lifecycle::run_admin_server(
                                     std::move(*listener), std::move(router).into_service(),
                                     std::move(stop_receiver), std::move(bind_receiver), access, https,
                                     [](std::string_view) {}));
  const std::uint16_t admin_port = access->read().bind_address.port;

  const std::uint16_t reference_port = free_port(*ip);
  const std::string accept = *ip + ":" + std::to_string(reference_port);
  const std::string chain_path = (dir / "chain.pem").native();
  const std::string key_path = (dir / "key.pem").native();
  std::vector<const char*> args = {"openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
                                   chain_path.c_str(), "-key", key_path.c_str(), "-alpn", "http/1.1", nullptr};
  pid_t reference = 0;
  if (::posix_spawnp(&reference, "openssl", nullptr, nullptr, const_cast<char* const*>(args.data()), environ) != 0) {
    return 1;
  }

  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(client, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_session_cache_mode(client, SSL_SESS_CACHE_OFF);
  static const unsigned char kAlpn[] = "\x08http/1.1";
  SSL_CTX_set_alpn_protos(client, kAlpn, sizeof kAlpn - 1);
  // Both servers answer before the rounds start (s_server needs a moment to listen).
  bool ready = false;
  for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
    ready = handshake(client, *ip, admin_port) && handshake(client, *ip, reference_port);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int status = ready ? 0 : 1;
  double admin_total = 0;
  double reference_total = 0;
  for (std::size_t round = 0; ready && round < rounds; ++round) {
    const bool admin_first = round % 2 == 0;
    const double first = rate(client, *ip, admin_first ? admin_port : reference_port, per_round);
    const double second = rate(client, *ip, admin_first ? reference_port : admin_port, per_round);
    const double admin = admin_first ? first : second;
    const double other = admin_first ? second : first;
    if (admin == 0 || other == 0) {
      status = 1;
      break;
    }
    admin_total += admin;
    reference_total += other;
    std::printf("round %zu: admin listener %.0f/s, openssl s_server %.0f/s, ratio %.3f\n", round + 1, admin, other,
                admin / other);
  }
  if (status == 0) {
    std::printf("%zu rounds of %zu handshakes: admin listener %.0f/s, openssl s_server %.0f/s, ratio %.3f\n", rounds,
                per_round, admin_total / rounds, reference_total / rounds, admin_total / reference_total);
  }
  SSL_CTX_free(client);
  ::kill(reference, SIGTERM);
  ::waitpid(reference, nullptr, 0);
  (void)stop.send(true);
  (void)rt::block_on(runtime, task.join());
  std::filesystem::remove_all(dir);
  return status;
}
