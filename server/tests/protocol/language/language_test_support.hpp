// A throw-away data root with a languages folder for the language-file tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace korvane::protocol_language::testing {

class TempDataRoot {
 public:
  TempDataRoot() {
    static std::atomic<int> counter{0};
    path_ =
        std::filesystem::temp_directory_path() /
        ("korvane-language-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_ / "languages");
  }
  ~TempDataRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDataRoot(const TempDataRoot&) = delete;
  TempDataRoot& operator=(const TempDataRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path language_path(std::string_view name) const {
    return path_ / "languages" / (std::string(name) + ".lng");
  }

  void write_language(std::string_view name, std::string_view text) const {
    std::ofstream out(language_path(name), std::ios::binary | std::ios::trunc);
    out << text;
  }

  // Moves the file's modification time so a rewrite within one clock tick still counts.
  void touch_language(std::string_view name, int seconds_later) const {
    const auto path = language_path(name);
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::seconds(seconds_later));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace korvane::protocol_language::testing
