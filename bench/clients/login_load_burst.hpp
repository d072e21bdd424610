#pragma once
// What the login load test's passes share: the login frame and its acknowledgement, the clients'
// connections from several loopback source addresses, the descriptor limits of the bench and of
// a server, and one burst of logins with what it measured.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "load_bench_server.hpp"

namespace korvane::login_load {

std::string login_frame(std::size_t i);

// Whether the bytes read so far begin with a complete type-3 frame (the login acknowledgement).
bool acknowledged(const std::string& bytes);

struct Figures {
  std::size_t done = 0;
  double seconds = 0;
  double connect_seconds = 0;  // of `seconds`, the bench's connects and sends
  double kib_per_client = 0;
  // The server's resident and anonymous memory (KiB) once the burst settled.
  std::uint64_t resident_kib = 0;
  std::uint64_t anonymous_kib = 0;
  // What became of the connections that were not acknowledged: the bench opened `connected`
  // (the first one it could not open failed with `connect_error`) and the server closed `closed`
  // of them unanswered; `stopped` says so when the burst fell short.
  std::size_t connected = 0;
  int connect_error = 0;
  std::size_t closed = 0;
  std::string stopped;
};

// The change of a resident reading per client; signed, since the second of two readings can be
// the lower one.
double kib_per(std::uint64_t before, std::uint64_t after, std::size_t clients);

// The clients of one loopback source address at most. Each has about 28,000 ephemeral ports to a
// destination, but the connect tries the even ones first, so once they are taken every connect
// walks all of them before it finds an odd one free.
inline constexpr std::size_t kClientsPerSource = 10'000;

// The descriptors the bench keeps free below its limit: at the limit it could not even open the
// server's /proc files to read its memory.
inline constexpr std::size_t kSpareDescriptors = 16;

// How many more connections the bench may open before it reaches its spare descriptors.
std::size_t connection_room();

// A connection to the server's port on 127.0.0.1 from 127.0.0.<source>, or from whatever address
// the system picks when `source` is 0. IP_BIND_ADDRESS_NO_PORT leaves the port to the connect,
// which picks it per destination, so a bound source address is not held to the ports free on
// every destination. -1 with errno set when it could not be made.
int connect_client(std::uint16_t port, unsigned source);

// The soft descriptor limit of a process, from /proc/<pid>/limits; 0 when it cannot be read.
std::uint64_t descriptor_limit_of(pid_t pid);

// Why a burst of `asked` logins fell short, read when its wait ended; empty when every one was
// acknowledged.
std::string shortfall(const Figures& figures, std::size_t asked, pid_t server);

// Raises the descriptor limit, which the servers started later inherit, towards `wanted`: the
// soft limit up to the hard one, and the hard one as well where the process may (root, up to
// /proc/sys/fs/nr_open). Returns the soft limit in force.
rlim_t raise_descriptor_limit(rlim_t wanted);

// The logins: every client connects and sends its login at once, then the acknowledgements are
// collected; the sessions stay logged in while the memory is read, `settle` after the last
// acknowledgement. The names start at `first`; with `keep` the sessions stay logged in
// afterwards, their sockets handed over there. With `spread`, client `first + i` comes from
// 127.0.0.2 and up, kClientsPerSource to an address.
Figures measure_logins(bench_support::LoadBenchServer& server, std::size_t count, std::size_t first = 0,
                       std::vector<int>* keep = nullptr, bool spread = false,
                       std::chrono::milliseconds settle = std::chrono::seconds(1));

double percentile(std::vector<double> micros, double p);

}  // namespace korvane::login_load
