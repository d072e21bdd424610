// The real binary with client sessions: a connection that sends garbage is closed at once, one
// that stays silent is closed at the login time limit, and a client that sends without ever
// reading is held back by TCP and cut off without the server's memory growing.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "binary/process_sockets.hpp"
#include "binary/scoped_environment.hpp"

namespace korvane::end_to_end {
namespace client_session_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLoginTimeoutSeconds = 2;

using ClientSessionEndToEnd = LoopbackServerTest;

// The server started here runs with a small sanitizer quarantine: freed answers are then used
// again instead of staying resident, so the memory bound below measures buffering and not how
// many answers the server made and freed (which grows with its speed). Builds without the
// sanitizer ignore the option.
std::string small_quarantine_options() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return options != nullptr ? std::string(options) + ":quarantine_size_mb=8" : std::string("quarantine_size_mb=8");
}

TEST_F(ClientSessionEndToEnd, GarbageSilenceAndASlowReader) {
  {
    const ScopedEnvironment quarantine("ASAN_OPTIONS", small_quarantine_options());
    ASSERT_NO_FATAL_FAILURE(start([](open_nap_settings::OpenNapSettings& settings) {
      settings.login_timeout = open_nap_settings::LoginTimeout{kLoginTimeoutSeconds, 0};
      settings.max_payload = 2048;
    }));
  }

  // Nothing sent on this one: it lasts until the login time limit and is then closed (after the
  // linger of a timed-out login). It waits while the other connections run.
  const auto silent_since = Clock::now();
  const int silent = connect_loopback(port);
  ASSERT_GE(silent, 0) << "nothing listens on the configured port";
  {
    // A resume request, then a header that announces more than the maximum payload: the request
    // is answered and the connection closed at once.
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    const std::string garbage = le_frame(215, "") + std::string("\xff\xff\x02\x00 not a frame", 16);
    ASSERT_EQ(::write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    const auto closed = wait_for_close(fd, 10s);
    ::close(fd);
    ASSERT_TRUE(closed.has_value());
    EXPECT_LT(*closed, std::chrono::seconds(kLoginTimeoutSeconds));
  }
  {
    // A client that keeps asking (every 215 is answered with a 217) and never reads.
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::uint64_t before_kib = resident_kib(server->pid());
    std::string burst;
    for (int i = 0; i < 16 * 1024; ++i) burst += le_frame(215, "");
    constexpr std::uint64_t kOffered = 256ull * 1024 * 1024;
    std::uint64_t sent = 0;
    const auto start = Clock::now();
    while (sent < kOffered && Clock::now() - start < std::chrono::seconds(kLoginTimeoutSeconds) - 500ms) {
      // MSG_NOSIGNAL: a server that has already cut the connection off must fail the write, not
      // end this test process with SIGPIPE.
      const ssize_t n = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::uint64_t>(n);
      } else if (n < 0 && errno == EPIPE) {
        break;
      } else {
        ::usleep(1000);
      }
    }
    const std::uint64_t after_kib = resident_kib(server->pid());
    // TCP held the client back: it could not hand over what it offered, and the server kept
    // what it received in buffers of bounded size. The bound leaves room for the sanitizer's
    // quarantine and its free lists; buffering without a bound would grow by far more than this.
    EXPECT_LT(sent, kOffered);
    EXPECT_LT(after_kib, before_kib + 64 * 1024) << "before " << before_kib << " KiB, after " << after_kib << " KiB";
    // The stalled answer does not outlive the login time limit: the server lets go of the
    // connection. The client sees a reset where its requests were still unread; where the
    // server had read them all, its close waits in the kernel behind the answers the client
    // never reads, and only the server's descriptors show it.
    EXPECT_TRUE(process_lets_go(server->pid(), local_port_of(fd), Clock::now() + 20s));
    ::close(fd);
  }
  const bool silent_closed = wait_for_close(silent, 20s).has_value();
  const auto silent_lasted = Clock::now() - silent_since;
  ::close(silent);
  ASSERT_TRUE(silent_closed);
  EXPECT_GE(silent_lasted, std::chrono::seconds(kLoginTimeoutSeconds));

  stop();
}

}  // namespace client_session_end_to_end
}  // namespace korvane::end_to_end
