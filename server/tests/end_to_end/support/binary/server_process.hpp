#pragma once
// Runs the real korvane-server binary for the end-to-end tests: to completion with its output
// collected, or in the background with its standard error readable line by line. Its outgoing
// requests stay on loopback (see server_environment), and a server whose standard error shows
// that it tried to go beyond fails the test that started it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary/loopback_services.hpp"
#include "clients/loopback_client.hpp"

extern char** environ;

namespace korvane::test_helpers {

// The korvane-server of this build (server_binary.cpp).
const char* server_binary();
// Whether that server is this build's own and this build is sanitized: such a server is several
// times slower than the release one, too slow for a test of tight time limits.
bool server_binary_is_sanitized();

// The bound for an answer the server gives at once on a quiet machine (a login's acknowledgement,
// a console request): `quiet` for the release server, five times that for the sanitized one. In
// the test command the sanitized server shares two cores with three other entries' servers and
// test programs; starved of the processor it has taken over 10 s to acknowledge a login whose
// password check takes 80 ms of processor time, where the rest of the login takes about 10 ms.
inline std::chrono::milliseconds answer_bound(std::chrono::milliseconds quiet) {
  return server_binary_is_sanitized() ? 5 * quiet : quiet;
}

// The bound for an event that may wait out one of the server's own intervals: the interval, then
// the answer's own bound.
inline std::chrono::seconds past_interval_bound(std::chrono::seconds interval) {
  return interval + std::chrono::duration_cast<std::chrono::seconds>(answer_bound(std::chrono::seconds(20)));
}

// A guild event may follow a Ping 60 s after the last frame sent, or the 60 s window of a peer's
// query.
inline std::chrono::seconds guild_event_bound() { return past_interval_bound(std::chrono::seconds(60)); }

// A link may form only at the next dial, 60 s after a dial that missed.
inline std::chrono::seconds link_event_bound() { return past_interval_bound(std::chrono::seconds(60)); }

// How long a test client waits for the answer to its login.
inline std::chrono::milliseconds login_answer_bound() { return answer_bound(std::chrono::seconds(10)); }

// The line a server writes to standard error once it serves.
inline constexpr std::string_view kReadyBanner = "Korvane Server 1.1.6 (ORVELDA)\n";

struct ProcessResult {
  int exit_code = -1;  // 128 + signal when killed by a signal
  std::string out;
  std::string err;
};

inline int decode_wait_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A started server: its pid and the read ends of its standard output and error.
class ServerProcess {
 public:
  // `binary`: another build's server, for a benchmark that compares two builds in one run.
  explicit ServerProcess(const std::vector<std::string>& args, const char* binary = server_binary()) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const std::string& arg : args) arguments_ += (arguments_.empty() ? "" : " ") + arg;
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    std::vector<std::string> environment = server_environment();
    echo_base_ = environment_value(environment, "KORVANE_DYNVALE_API_BASE");
    std::vector<char*> env;
    for (auto& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) exec_child(raw.data(), env.data(), out[1], err[1], parent);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~ServerProcess() {
    if (pid_ > 0 && exit_code_ < 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    // What the server wrote before it ended, then its attempts beyond loopback, if any.
    while (pid_ > 0 && read_some(0)) {
    }
    if (pid_ > 0) {
      const auto attempts = off_machine_attempts(err_text_, echo_base_);
      if (!attempts.empty()) report_off_machine_attempts(arguments_, attempts);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The test's environment; every outside service the test does not name (the Dynvale service,
  // its IPv6 endpoint, the update check) a closed loopback port, so that no test server asks the
  // real one (loopback_services.env).
  static std::vector<std::string> server_environment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    add_loopback_services(environment);
    return environment;
  }

  pid_t pid() const { return pid_; }
  const std::string& err_text() const { return err_text_; }
  // Standard error with what the server has written up to now and nobody read yet, without
  // waiting: what a failure's message shows, since most waits read only up to what they expect.
  const std::string& err_text_so_far() const {
    while (read_some(0)) {
    }
    return err_text_;
  }
  const std::string& out_text() const { return out_text_; }

  // Reads standard error until it holds `text` or the time is up. The default bound only ends a
  // wait that would never end: a sanitized server that creates a data root on a loaded two-core
  // machine can take well over 20 seconds to write its banner.
  bool wait_for_err(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (err_text_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return err_text_.find(text) != std::string::npos;
    }
    return true;
  }

  // The same until standard error holds `text` at least `count` times.
  bool wait_for_err_count(const std::string& text, std::size_t count,
                          std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto seen = [&] {
      std::size_t found = 0;
      for (auto at = err_text_.find(text); at != std::string::npos && found < count; at = err_text_.find(text, at + 1)) {
        ++found;
      }
      return found >= count;
    };
    while (!seen()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return seen();
    }
    return true;
  }

  void signal(int number) const { ::kill(pid_, number); }

  // Waits for the exit, collecting everything still to be read.
  ProcessResult finish() {
    while (read_some(-1)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exit_code_ = decode_wait_status(status);
    return ProcessResult{exit_code_, out_text_, err_text_};
  }

  // The same within a time limit: none when the process has not ended by then (it is killed
  // when the object goes).
  std::optional<ProcessResult> finish_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (!read_some(static_cast<int>(left.count())) && (out_ >= 0 || err_ >= 0)) return std::nullopt;
      if (out_ < 0 && err_ < 0) break;
    }
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      ::usleep(1000);
    }
    exit_code_ = decode_wait_status(status);
    return ProcessResult{exit_code_, out_text_, err_text_};
  }

  // Sends the signal again and again until the process has ended, so that some arrive while it
  // stops; then collects its output. Its output is read meanwhile: a server whose pipes are full
  // waits in its writes and never ends. The bound only ends a stop that would never end (a
  // sanitized server on two loaded cores has taken over 20 s); a server still running then gives
  // exit code -1 with what it wrote so far, so that the failure shows where it stood.
  ProcessResult finish_while_signalling(int number) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return ProcessResult{-1, out_text_, err_text_};
      ::kill(pid_, number);
      if (!read_some(1)) ::usleep(1000);
    }
    exit_code_ = decode_wait_status(status);
    while (read_some(0)) {
    }
    return ProcessResult{exit_code_, out_text_, err_text_};
  }

 private:
  // In the forked child, where only async-signal-safe calls are allowed. The server gets SIGKILL
  // once the test program ends, however it ends (an abort or a kill leaves no destructor to do
  // it), so a failed run leaves no server behind. The signal follows the forking thread: servers
  // are started from the test's own thread, which lives as long as the program.
  [[noreturn]] static void exec_child(char* const* argv, char* const* env, int out, int err, pid_t parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    // The test runner's own descriptors stay out, so the server's are all its own.
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv, env);
    ::_exit(127);
  }

  // One poll on both pipes; false once both are at end of input or the wait timed out.
  bool read_some(int timeout_ms) const {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* texts[2] = {&out_text_, &err_text_};
    const nfds_t count = 2;
    if (out_ < 0 && err_ < 0) return false;
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        (i == 0 ? out_ : err_) = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  // The pipes and what was read from them change as a failure's message is made (see
  // `err_text_so_far`), so even a const process reads on.
  mutable int out_ = -1;
  mutable int err_ = -1;
  int exit_code_ = -1;
  std::string arguments_;  // for the report of attempts beyond loopback
  std::string echo_base_;  // the address echo the server was given
  mutable std::string out_text_;
  mutable std::string err_text_;
};

inline ProcessResult run_server(const std::vector<std::string>& args) {
  ServerProcess process(args);
  return process.finish();
}

}  // namespace korvane::test_helpers
