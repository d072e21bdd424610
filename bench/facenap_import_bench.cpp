// The import-facenap dry run over a generated installation of 100,000 users (reading the users,
// config and servers files through the folder's reader, parsing, mapping the configuration and
// planning it against this server's defaults), against the least any reader of the same files
// does: `iconv -f CP932` decoding them, run as its own process in the same run. The goal is at
// most three times iconv's time.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/import/facenap_import_plan.hpp"
#include "app/import/facenap_source.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kUsers = 100000;

// A configuration with keys of most groups, no entrance password (whose Argon2id hash would
// be the whole of the run).
const char kConfig[] =
    "[Server]\r\nReportHost=korvane.example\r\nPorts=8888 8889\r\nDefSearchResults=250\r\nMaxSearchResults=250\r\n"
    "Stats=120000\r\nSyncBans=0\r\n[Share]\r\nMaxShare=500\r\nAutoBanByFilenameText=\x83\x65\x83\x58\x83\x67|mp3x\r\n"
    "[Other5]\r\nRatingUp=4\r\n[NewReport]\r\nAttest_Day=14\r\n[Channels]\r\nForceEnterChannel=\x8d\x4c\x8f\xea\r\n"
    "ForceEnter_0=0\r\nForceEnter_1=1\r\nForceEnter_2=0\r\nForceEnter_3=0\r\nForceEnter_4=0\r\nMaxChannels=3\r\n"
    "[Blocked]\r\nCustomClient2=BadClient\r\n[Other6]\r\nBlockPasswordLength=8\r\n[Other2]\r\n"
    "RedirectPort=9000 9001\r\n[Console]\r\nUser=Operator\r\nUserMode=512\r\n";

// The folder, written once and removed at exit: users named ユーザ + number (CP932) with a
// password form, level, counts, address, last seen, state bits, points and three unread fields;
// a few linked servers.
struct Installation {
  Installation() {
    std::string pattern = (fs::temp_directory_path() / "korvane-import-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    std::string users = "# version 3\r\n";
    for (std::uint64_t n = 0; n < kUsers; ++n) {
      users += "\x83\x86\x81\x5b\x83\x55" + std::to_string(n) + " abcdefghijklmnop " + std::to_string(n % 5) +
               " 12 34 10." + std::to_string(n % 256) + ".0.1 1700000000 " + std::to_string(n % 1024) + " " +
               std::to_string(n % 1000) + " 0 0 0\r\n";
    }
    std::string servers = "# Version 2\r\n";
    for (int n = 0; n < 8; ++n) {
      servers += "peer" + std::to_string(n) + ".example 8888 mine theirs 1 0 60 \"\" \"\"\r\n";
    }
    std::ofstream(dir / "users", std::ios::binary) << users;
    std::ofstream(dir / "config", std::ios::binary) << kConfig;
    std::ofstream(dir / "servers", std::ios::binary) << servers;
  }
  ~Installation() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

const fs::path& installation() {
  static const Installation folder;
  return folder.dir;
}

void BM_DryRun(benchmark::State& state) {
  const std::string folder = installation().string();
  for (auto _ : state) {
    std::ostringstream diagnostics;
    auto source = korvane::facenap_import::load_facenap_source(folder, 1700000000, diagnostics);
    if (!source || source->users.size() != kUsers) std::abort();
    auto plan = korvane::facenap_import::plan_facenap_import_on_defaults(*source);
    if (!plan) std::abort();
    benchmark::DoNotOptimize(plan);
  }
}

// iconv over the three files, its output thrown away.
void BM_Iconv(benchmark::State& state) {
  const fs::path& dir = installation();
  const std::vector<std::string> words = {"iconv",           "-f", "CP932", "-t", "UTF-8", (dir / "users").string(),
                                          (dir / "config").string(), (dir / "servers").string()};
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "iconv", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  }
  posix_spawn_file_actions_destroy(&actions);
}

BENCHMARK(BM_Iconv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DryRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
