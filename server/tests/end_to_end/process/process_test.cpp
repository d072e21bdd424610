// The real korvane-server binary: its command line, exit codes and messages, and a data root
// taken through init, serve and a termination signal.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/deadline_poll.hpp"
#include "binary/isolated_network.hpp"
#include "clients/loopback_client.hpp"
#include "data_roots/loopback_data_root.hpp"
#include "clients/loopback_http.hpp"
#include "binary/reserved_port.hpp"
#include "data_roots/scratch_dir.hpp"
#include "binary/scoped_environment.hpp"
#include "binary/server_process.hpp"
#include "binary/stderr_lines.hpp"

namespace korvane::end_to_end {
namespace process_end_to_end {

using namespace test_helpers;

// Standard error of a server, less its start-up lines of the stale temp scan and of the client
// port. The share runtime starts, so no share line is written.
std::string without_start_up_lines(const std::string& err) {
  EXPECT_EQ(err.find("KORVANE_SHARE_RUNTIME_DEGRADED"), std::string::npos) << err;
  EXPECT_EQ(err.find("KORVANE_SHARE_STORAGE_FAILED"), std::string::npos) << err;
  // The external-address cycle asks the test environment's closed echo service and says so once
  // it has run, which a server on a slow machine lives long enough to see.
  return without_lines(err, [](std::string_view line) {
    return is_stale_scan_line(line) || is_client_port_start_line(line) ||
           line.starts_with("KORVANE_EXTERNAL_ADDRESS_UNRESOLVED ");
  });
}
constexpr std::string_view kServeUsage =
    "unsupported arguments: use serve [--data-root <absolute-path>] [--admin-bind <loopback-address>] "
    "[--shutdown-path <path>] [--restart-exit-code <1-255>]\n";
constexpr std::string_view kRangeMessage = "restart exit code must be an integer from 1 to 255\n";
constexpr std::string_view kShutdownPathMessage = "shutdown path must be a distinct server-relative absolute path\n";
constexpr std::string_view kDataRootMessage = "serve data root must be an absolute path\n";
constexpr std::string_view kInitUsage = "unsupported arguments: use init --data-dir <absolute-path>\n";
constexpr std::string_view kInventoryUsage = "unsupported arguments: use inventory-facenap --source <absolute-path>\n";
constexpr std::string_view kImportUsage =
    "unsupported arguments: use import-facenap --source <absolute-path> [--data-root <absolute-path> "
    "[--apply]] (the data root must be initialized by init and not yet served)\n";
constexpr std::string_view kResetUsage =
    "unsupported arguments: use reset-admin-password [--data-root <absolute-path>] (removes the admin "
    "panel username and password and sets admin access to this PC only without a password; stop the "
    "server that uses the data root first)\n";
// A data root that passes the command line but cannot be created: serve got as far as the
// serve sequence.
constexpr std::string_view kUnreachableRoot = "/nonexistent-korvane-parent/root";
constexpr std::string_view kCreateRootFailure =
    R"x({"stage":"create-data-root","path":"/nonexistent-korvane-parent/root","recovery":"correct the path or permissions and retry","source":"No such file or directory (os error 2)"})x"
    "\n";

struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

std::vector<Case> command_line_cases() {
  const std::string root(kUnreachableRoot);
  return {
      {{}, 0, "korvane-server 1.1.6\n", ""},
      {{"--version"}, 0, std::string(kReadyBanner), ""},
      {{"--version", "serve"}, 2, "", "unsupported argument: --version\n"},
      {{"Serve"}, 2, "", "unsupported argument: Serve\n"},
      {{"serve "}, 2, "", "unsupported argument: serve \n"},
      {{"\xff" "serve"}, 2, "", "unsupported non-Unicode argument\n"},
      {{"inventory-facenap"}, 2, "", std::string(kInventoryUsage)},
      {{"inventory-facenap", "--source", "/a", "/b"}, 2, "", std::string(kInventoryUsage)},
      {{"inventory-facenap", "--source", "facenap"}, 2, "", std::string(kInventoryUsage)},
      {{"inventory-facenap", "--source", "/nonexistent-korvane-source"}, 1, "",
       "{\"stage\":\"inventory-facenap\",\"error\":\"selected-root-unreadable\"}\n"},
      {{"inventory-facenap", "--source", "/proc/self/exe"}, 1, "",
       "{\"stage\":\"inventory-facenap\",\"error\":\"selected-root-not-directory\"}\n"},
      {{"init"}, 2, "", std::string(kInitUsage)},
      {{"init", "/x", "--data-dir"}, 2, "", std::string(kInitUsage)},
      {{"init", "--data-dir", "/x", "/y"}, 2, "", std::string(kInitUsage)},
      {{"init", "--data-dir", "relative/dir"}, 1, "",
       R"x({"stage":"validate-data-root","path":"relative/dir","recovery":"provide an absolute data root path (--data-root for serve and reset-admin-password, --data-dir for init)","source":"data root must be absolute"})x"
       "\n"},
      {{"init", "--data-dir", root}, 1, "", std::string(kCreateRootFailure)},
      {{"init", "--data-dir", "/nonexistent-korvane-parent/\xff"}, 1, "",
       "{\"stage\":\"serialize-error\",\"source\":\"path contains invalid UTF-8 characters\"}\n"},
      {{"reset-admin-password", "--data-root"}, 2, "", std::string(kResetUsage)},
      {{"reset-admin-password", "--data-root", "relative"}, 2, "", std::string(kResetUsage)},
      {{"reset-admin-password", "--data-root", root}, 1, "",
       R"x({"stage":"validate-data-root","path":"/nonexistent-korvane-parent/root","recovery":"specify a data root that contains main.sqlite (created by init or serve)","source":"data root is not initialized"})x"
       "\n"},
      {{"import-facenap"}, 2, "", std::string(kImportUsage)},
      {{"import-facenap", "--source", "/a", "--apply"}, 2, "", std::string(kImportUsage)},
      {{"import-facenap", "--source", "/a", "--source", "/a"}, 2, "", std::string(kImportUsage)},
      {{"import-facenap", "--source", "/a", "--data-root", "rel"}, 2, "", std::string(kImportUsage)},
      {{"import-facenap", "--\xff", "/a"}, 2, "", std::string(kImportUsage)},
      {{"import-facenap", "--source", "/a\xff", "--data-root", "/b", "--apply"}, 1, "",
       R"x({"causes":["cannot read the FaceNap file users: No such file or directory"],"error":"unreadable","file":"users","message":"cannot read FaceNap users","stage":"import-facenap"})x"
       "\n"},
      {{"serve", "--data-root=/x"}, 2, "", std::string(kServeUsage)},
      {{"serve", "--data-root", "/a", "--data-root", "/a"}, 2, "", std::string(kServeUsage)},
      {{"serve", "--\xff", "x"}, 2, "", "unsupported non-Unicode serve argument\n"},
      {{"serve", "--admin-bind", "\xff"}, 2, "", "administration bind must be Unicode\n"},
      {{"serve", "--shutdown-path", "/\xff"}, 2, "", "shutdown path must be Unicode\n"},
      {{"serve", "--data-root", "relative/dir"}, 2, "", std::string(kDataRootMessage)},
      {{"serve", "--restart-exit-code", "0"}, 2, "", std::string(kRangeMessage)},
      {{"serve", "--shutdown-path", "//stop"}, 2, "", std::string(kShutdownPathMessage)},
      {{"serve", "--admin-bind", "localhost:38080"}, 2, "",
       "administration address must be a numeric loopback socket address: localhost:38080\n"},
      // Accepted command lines: they reach the serve sequence, which cannot create the root.
      {{"serve", "--data-root", root, "--restart-exit-code", "0255", "--shutdown-path", "/api/v1/ready/",
        "--admin-bind", "[::1]:38080"},
       1, "", std::string(kCreateRootFailure)},
      {{"serve", "--data-root", "/nonexistent-korvane-parent/\xff"}, 1, "",
       "{\"stage\":\"serialize-error\",\"source\":\"path contains invalid UTF-8 characters\"}\n"},
  };
}

std::string describe(const std::vector<std::string>& args) {
  std::string text = "korvane-server";
  for (const auto& arg : args) text += " [" + arg + "]";
  return text;
}

TEST(EndToEnd, CommandLinesGiveTheirMessagesAndExitCodes) {
  const auto cases = command_line_cases();
  // The sanitized binary takes a moment to start: run the cases side by side.
  std::vector<std::future<ProcessResult>> runs;
  for (const auto& c : cases) runs.push_back(std::async(std::launch::async, run_server, c.args));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ProcessResult result = runs[i].get();
    SCOPED_TRACE(describe(cases[i].args));
    EXPECT_EQ(result.exit_code, cases[i].exit_code);
    EXPECT_EQ(result.out, cases[i].out);
    EXPECT_EQ(result.err, cases[i].err);
  }
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

off_t size_or_zero(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

bool lock_is_free(const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Every descriptor past the standard three that the process holds is close-on-exec.
std::vector<std::string> inheritable_descriptors(pid_t pid) {
  std::vector<std::string> found;
  const std::filesystem::path fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo";
  for (const auto& entry : std::filesystem::directory_iterator(fdinfo)) {
    const std::string name = entry.path().filename();
    if (std::stoi(name) <= 2) continue;
    std::ifstream info(entry.path());
    std::string key;
    std::string flags;
    while (info >> key >> flags && key != "flags:") {
    }
    // A descriptor closed after the listing has no flags left to read.
    if (key != "flags:") continue;
    if ((std::stoul(flags, nullptr, 8) & O_CLOEXEC) == 0) found.push_back(name);
  }
  return found;
}

TEST(EndToEnd, InitServeAndTerminationSignalLeaveAFreedCheckpointedDataRoot) {
  ScratchDir scratch;
  const auto root = scratch / "data";
  const ProcessResult init = run_server({"init", "--data-dir", root});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  EXPECT_EQ(init.out + init.err, "");
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "logs"), 0700u);
  EXPECT_EQ(mode_of(root / ".korvane.lock"), 0600u);
  EXPECT_EQ(mode_of(root / "main.sqlite"), 0600u);

  // Served through a link: the lock and every message name the canonical directory. Ports of its
  // own (the client port held, the console's chosen by the system), so that servers of tests
  // running side by side never meet.
  const ReservedPort client_port;
  ASSERT_NO_FATAL_FAILURE(save_loopback_settings(root, client_port.port()));
  const auto link = scratch / "link";
  std::filesystem::create_directory_symlink(root, link);
  ServerProcess server({"serve", "--data-root", link, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();
  EXPECT_EQ(inheritable_descriptors(server.pid()), std::vector<std::string>{});

  // A second server, and init, wait about 5 seconds for the lock and give up; the reset tries
  // once and gives up at once.
  auto second = std::async(std::launch::async, run_server, std::vector<std::string>{"serve", "--data-root", root});
  auto second_init = std::async(std::launch::async, run_server, std::vector<std::string>{"init", "--data-dir", root});
  const ProcessResult reset = run_server({"reset-admin-password", "--data-root", root});
  EXPECT_EQ(reset.exit_code, 1);
  EXPECT_EQ(reset.err, R"x({"stage":"acquire-data-root-lock","path":")x" + root.native() +
                           R"x(","recovery":"stop the Korvane server that uses this data root first","source":"data root is already locked: )x" +
                           root.native() + "\"}\n");
  const std::string waited_out = R"x("recovery":"close the other Korvane process or correct data-root permissions","source":"data root is already locked: )x" + root.native() + "\"}\n";
  const ProcessResult refused = second.get();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find(waited_out), std::string::npos) << refused.err;
  const ProcessResult refused_init = second_init.get();
  EXPECT_EQ(refused_init.exit_code, 1);
  EXPECT_NE(refused_init.err.find(waited_out), std::string::npos) << refused_init.err;

  // Signals after the first arrive during the stop and must be ignored, not kill the process.
  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0);
  EXPECT_EQ(without_start_up_lines(served.err), kReadyBanner);
  EXPECT_TRUE(lock_is_free(root / ".korvane.lock"));
  EXPECT_EQ(size_or_zero(root / "main.sqlite-wal"), 0);

  const ProcessResult after = run_server({"reset-admin-password", "--data-root", root});
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.out, "admin_credentials=absent admin_access=loopback-without-password\n");
}

TEST(EndToEnd, InterruptStopsAServerToo) {
  // serve creates and migrates a missing data root itself, whose settings listen on the default
  // client ports: in a network namespace of the test's own, so that they meet no other server.
  IsolatedNetwork network;
  if (!network.refusal().empty()) GTEST_SKIP() << network.refusal();
  ScratchDir scratch;
  ServerProcess server({"serve", "--data-root", scratch / "fresh", "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();
  const ProcessResult served = server.finish_while_signalling(SIGINT);
  EXPECT_EQ(served.exit_code, 0);
  EXPECT_EQ(without_start_up_lines(served.err), kReadyBanner);
  EXPECT_TRUE(lock_is_free(scratch / "fresh" / ".korvane.lock"));
}

// A test program that dies without its destructors (an abort, a kill) takes its servers with it:
// here a child of the test starts a server, reports its pid and aborts.
TEST(EndToEnd, AServerEndsWhenTheTestProgramThatStartedItDies) {
  // A missing data root, so the default client ports: in a network namespace of the test's own.
  IsolatedNetwork network;
  if (!network.refusal().empty()) GTEST_SKIP() << network.refusal();
  ScratchDir scratch;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::close(report[0]);
    ServerProcess server({"serve", "--data-root", scratch / "orphan", "--admin-bind", "127.0.0.1:0"});
    const pid_t started = server.wait_for_err(std::string(kReadyBanner)) ? server.pid() : -1;
    (void)!::write(report[1], &started, sizeof started);
    std::abort();
  }
  ::close(report[1]);
  pid_t server = -1;
  const bool reported = ::read(report[0], &server, sizeof server) == static_cast<ssize_t>(sizeof server);
  ::close(report[0]);
  int status = 0;
  ::waitpid(program, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(reported);
  ASSERT_GT(server, 0);
  // Gone (or a zombie its new parent has yet to reap) within the bound; a server left behind is
  // killed here.
  const auto ended = [server] {
    std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
    std::string pid_field, name, state;
    return !(stat >> pid_field >> name >> state) || state == "Z";
  };
  const bool gone = holds_within(answer_bound(std::chrono::seconds(10)), ended, std::chrono::milliseconds(50));
  if (!gone) ::kill(server, SIGKILL);
  EXPECT_TRUE(gone);
}

TEST(EndToEnd, TheConsoleAnswersReadinessAndItsShutdownPathStopsTheServer) {
  ScratchDir scratch;
  const ReservedPort client_port;
  ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(scratch / "root", client_port.port(), {}));
  const ReservedPort held;
  const std::uint16_t port = held.port();
  ServerProcess server({"serve", "--data-root", scratch / "root", "--admin-bind", "127.0.0.1:" + std::to_string(port),
                        "--shutdown-path", "/ops/stop"});
  ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();
  std::string ready;
  (void)holds_within(answer_bound(std::chrono::seconds(10)), [&] {
    ready = http_exchange(port, "GET /api/v1/ready HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    return !ready.empty();
  }, std::chrono::milliseconds(100));
  EXPECT_TRUE(ready.starts_with("HTTP/1.1 200")) << ready;
  EXPECT_NE(ready.find("\"ready\":true"), std::string::npos) << ready;
  // The shutdown path sits behind the authentication like every route: a change needs its Origin.
  const std::string refused =
      http_exchange(port, "POST /ops/stop HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 403")) << refused;
  const std::string stopped = http_exchange(
      port, "POST /ops/stop HTTP/1.1\r\nHost: localhost\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(stopped.starts_with("HTTP/1.1 204")) << stopped;
  const ProcessResult served = server.finish();
  EXPECT_EQ(served.exit_code, 0);
  EXPECT_EQ(without_start_up_lines(served.err), kReadyBanner);
  EXPECT_TRUE(lock_is_free(scratch / "root" / ".korvane.lock"));
}

// The console is told the machine's time zone; a zone name that fails the check stops the start
// with its text, never a made-up zone.
TEST(EndToEnd, TheConsoleIsToldTheTimeZoneAndABadOneStopsTheStart) {
  {
    ScratchDir scratch;
    const ReservedPort client_port;
    ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(scratch / "root", client_port.port(), {}));
    const ScopedEnvironment zone("TZ", "Asia/Tokyo");
    const ReservedPort held;
    const std::uint16_t port = held.port();
    ServerProcess server({"serve", "--data-root", scratch / "root", "--admin-bind", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();
    std::string status;
    (void)holds_within(answer_bound(std::chrono::seconds(10)), [&] {
      status = http_exchange(port, "GET /api/v1/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
      return !status.empty();
    }, std::chrono::milliseconds(100));
    EXPECT_NE(status.find("\"serverTimezone\":\"Asia/Tokyo\""), std::string::npos) << status;
    EXPECT_EQ(server.finish_while_signalling(SIGTERM).exit_code, 0);
  }
  ScratchDir scratch;
  const ReservedPort client_port;
  ASSERT_NO_FATAL_FAILURE(prepare_loopback_data_root(scratch / "root", client_port.port(), {}));
  const ScopedEnvironment zone("TZ", "Bad Zone");
  ServerProcess server({"serve", "--data-root", scratch / "root", "--admin-bind", "127.0.0.1:0"});
  EXPECT_TRUE(server.wait_for_err("failed to initialize administration bootstrap: server timezone identifier is invalid"))
      << server.err_text();
  EXPECT_EQ(server.finish_while_signalling(SIGTERM).exit_code, 1);
}

TEST(EndToEnd, InventoryPrintsItsReportThroughALink) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch / "facenap");
  std::ofstream(scratch / "facenap" / "users.txt") << "abc";
  std::filesystem::create_directory_symlink(scratch / "facenap", scratch / "link");
  const ProcessResult result = run_server({"inventory-facenap", "--source", scratch / "link"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string root_line = "root=\"" + (scratch / "facenap").native() + "\"\n";
  EXPECT_TRUE(result.out.starts_with(root_line + "path=\"users.txt\"\ttype=Some(RegularFile)\tsize=Some(3)\t"))
      << result.out;
  EXPECT_TRUE(result.out.ends_with(
      "\tsha256=Some(\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\")\tsymlink=false"
      "\tescape=false\tunreadable=false\tsuspected_secret_by_filename=false\n"));
}

TEST(EndToEnd, ServeRefusesADataRootOpenToOthersAndChangesNothing) {
  ScratchDir scratch;
  const auto root = scratch / "open";
  std::filesystem::create_directory(root);
  ::chmod(root.c_str(), 0755);
  const ProcessResult result = run_server({"serve", "--data-root", root});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, R"x({"stage":"validate-data-root-permissions","path":")x" + root.native() +
                            R"x(","recovery":"restrict the data root to its owner with chmod 700 )x" + root.native() +
                            R"x(","source":"data root is accessible by group or others (mode 755)"})x" "\n");
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

}  // namespace process_end_to_end
}  // namespace korvane::end_to_end
