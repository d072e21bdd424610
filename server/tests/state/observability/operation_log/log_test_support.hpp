#pragma once
// What the operation-log tests share: a scratch directory, a pending event, reading a file's
// lines, and one log with queues the test holds the far ends of.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "state/observability/operation_log/operation_event.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::operation_log::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-oplog-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

inline PendingOperationEvent pending(std::string key = "login.accepted", std::uint8_t category = 0) {
  PendingOperationEvent event;
  event.timestamp_utc = "2025-03-01T12:00:00.000Z";
  event.message_key = std::move(key);
  event.actor = "alice";
  event.category = category;
  return event;
}

inline std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line as the file writer receives it, at the given wall-clock second.
inline OperationLogLine line_at(std::int64_t seconds, std::string text, std::uint32_t nanos = 0) {
  OperationLogLine line;
  line.time_seconds = seconds;
  line.time_nanoseconds = nanos;
  line.line = std::make_shared<const std::string>(text);
  line.line_length = text.size();
  return line;
}

}  // namespace korvane::operation_log::testing
