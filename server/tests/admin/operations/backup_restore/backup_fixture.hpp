#pragma once
// A data root with a current-level main.sqlite and the backup context over it, for the backup and
// restore tests.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "admin/operations/backup_restore/backup_context.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::backup_restore::testing {

namespace fs = std::filesystem;

// Remembers what the backup code records in the operation log.
class RecordingLog final : public OperationLogRecorder {
 public:
  bool record_operation_event(std::string_view name, std::vector<EventField> fields) override {
    std::lock_guard lock(mutex_);
    std::string line(name);
    for (const auto& field : fields) {
      line += " " + field.key + "=" + (field.is_integer ? std::to_string(field.integer) : field.text);
    }
    events.push_back(line);
    return !fail_events;
  }
  void record_audit_action(std::string_view actor, std::string_view action,
                           std::string_view target) override {
    std::lock_guard lock(mutex_);
    audits.push_back(std::string(actor) + " " + std::string(action) + " " + std::string(target));
  }

  std::vector<std::string> events;
  std::vector<std::string> audits;
  bool fail_events = false;

 private:
  std::mutex mutex_;
};

class BackupFixture : public ::testing::Test {
 public:
  static db::MainDatabase open_or_throw(const fs::path& path) {
    auto opened = db::schema::open_main_database(path);
    if (!opened) throw std::runtime_error("open_main_database: " + opened.error().debug_string());
    return std::move(*opened);
  }

  const fs::path& root() const { return temp.dir(); }

  // Runs statements on a configured connection to main.sqlite.
  void exec(std::string_view sql) {
    auto connection = temp.connect();
    db::testing::exec(connection, sql);
  }

  db::testing::TempDatabase temp;
  db::MainDatabase database{open_or_throw(temp.path())};
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  BackupContext context{build_backup_context(database, temp.dir(), log)};
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names of the files in a folder, sorted.
inline std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korvane::backup_restore::testing
