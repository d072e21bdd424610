#pragma once
// A generated FaceNap installation of 100,000 users for the import benchmarks, written once into
// a temporary folder and removed at exit: users named ユーザ + number (CP932) with a password
// form, level, counts, address, last seen, state bits, points and three unread fields; a
// configuration with keys of most groups; a few linked servers.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvane::bench_support {

inline constexpr std::uint64_t kInstallationUsers = 100000;

// No entrance password: its Argon2id hash would be the whole of a dry run.
inline constexpr char kInstallationConfig[] =
    "[Server]\r\nReportHost=korvane.example\r\nPorts=8888 8889\r\nDefSearchResults=250\r\nMaxSearchResults=250\r\n"
    "Stats=120000\r\nSyncBans=0\r\n[Share]\r\nMaxShare=500\r\nAutoBanByFilenameText=\x83\x65\x83\x58\x83\x67|mp3x\r\n"
    "[Other5]\r\nRatingUp=4\r\n[NewReport]\r\nAttest_Day=14\r\n[Channels]\r\nForceEnterChannel=\x8d\x4c\x8f\xea\r\n"
    "ForceEnter_0=0\r\nForceEnter_1=1\r\nForceEnter_2=0\r\nForceEnter_3=0\r\nForceEnter_4=0\r\nMaxChannels=3\r\n"
    "[Blocked]\r\nCustomClient2=BadClient\r\n[Other6]\r\nBlockPasswordLength=8\r\n[Other2]\r\n"
    "RedirectPort=9000 9001\r\n[Console]\r\nUser=Operator\r\nUserMode=512\r\n";

class GeneratedInstallation {
 public:
  GeneratedInstallation() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-import-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::string users = "# version 3\r\n";
    for (std::uint64_t n = 0; n < kInstallationUsers; ++n) {
      users += "\x83\x86\x81\x5b\x83\x55" + std::to_string(n) + " abcdefghijklmnop " + std::to_string(n % 5) +
               " 12 34 10." + std::to_string(n % 256) + ".0.1 1700000000 " + std::to_string(n % 1024) + " " +
               std::to_string(n % 1000) + " 0 0 0\r\n";
    }
    std::string servers = "# Version 2\r\n";
    for (int n = 0; n < 8; ++n) {
      servers += "peer" + std::to_string(n) + ".example 8888 mine theirs 1 0 60 \"\" \"\"\r\n";
    }
    std::ofstream(dir_ / "users", std::ios::binary) << users;
    std::ofstream(dir_ / "config", std::ios::binary) << kInstallationConfig;
    std::ofstream(dir_ / "servers", std::ios::binary) << servers;
  }
  ~GeneratedInstallation() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  GeneratedInstallation(const GeneratedInstallation&) = delete;
  GeneratedInstallation& operator=(const GeneratedInstallation&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// The one installation of the run.
inline const std::filesystem::path& generated_installation() {
  static const GeneratedInstallation folder;
  return folder.dir();
}

}  // namespace korvane::bench_support
