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
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/import/facenap_import_plan.hpp"
#include "app/import/facenap_source.hpp"
#include "facenap_installation.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using korvane::bench_support::generated_installation;
constexpr std::uint64_t kUsers = korvane::bench_support::kInstallationUsers;

void BM_DryRun(benchmark::State& state) {
  const std::string folder = generated_installation().string();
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
  const fs::path& dir = generated_installation();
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
