#pragma once
// The FaceNap import job's current state as the admin console polls it: the seven states, their
// JSON form, the status document, and the shared holder the job and the status route use. The
// holder's lock is private and never held across a wait.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane::backup_restore {

// A JSON value kept as its compact text (details, errors and results are written unchanged).
struct JsonText {
  std::string text;
  friend bool operator==(const JsonText&, const JsonText&) = default;
};

namespace import_state {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Hashing {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Hashing&, const Hashing&) = default;
};
struct Writing {
  friend bool operator==(const Writing&, const Writing&) = default;
};
struct Restarting {
  friend bool operator==(const Restarting&, const Restarting&) = default;
};
struct Done {
  std::string backup_file;
  JsonText details;
  std::optional<bool> links_applied;
  friend bool operator==(const Done&, const Done&) = default;
};
struct Changed {
  friend bool operator==(const Changed&, const Changed&) = default;
};
struct Failed {
  JsonText error;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace import_state

using ImportJobState =
    std::variant<import_state::Idle, import_state::Hashing, import_state::Writing,
                 import_state::Restarting, import_state::Done, import_state::Changed,
                 import_state::Failed>;

struct ImportSourceFile {
  std::string name;
  std::uint64_t size = 0;
  friend bool operator==(const ImportSourceFile&, const ImportSourceFile&) = default;
};

inline constexpr std::string_view kJobFailedError = R"({"error":"job"})";
inline constexpr std::string_view kRestartFailedError = R"({"error":"restart"})";
// The server began to shut down during the job, which stopped before writing anything.
inline constexpr std::string_view kJobStoppedError = R"({"error":"stopped"})";
inline constexpr std::string_view kImportUnavailableBody = R"({"error":"import-unavailable"})";

// Compact JSON: "state" first, then the state's fields in their fixed order.
std::string write_import_job_state(const ImportJobState& state);
// {"files":[...],"job":...,"lastResult":... or null}
std::string write_import_status_document(const std::vector<ImportSourceFile>& files,
                                         const ImportJobState& job,
                                         const std::optional<JsonText>& last_result);

// How a job ended, as the job reports it.
struct JobEndedWithoutResult {};
struct JobTakesEffectAtRestart {};
struct JobChangedItems {};
struct JobFailedWithReport {
  JsonText report;
};
using ImportJobEnd =
    std::variant<JobEndedWithoutResult, JobTakesEffectAtRestart, JobChangedItems, JobFailedWithReport>;

// Asks the server to restart; the error text when it could not.
using RestartRequest = std::function<std::expected<void, std::string>()>;

// The state shared by the import job and the status route.
class ImportJobShared {
 public:
  struct Snapshot {
    ImportJobState job;
    std::vector<ImportSourceFile> files;
  };

  Snapshot snapshot() const;
  void set_files(std::vector<ImportSourceFile> files);
  void set_state(ImportJobState state);
  // A new job: Hashing with both counts 0.
  void start_job();
  // The final state of a job; the file list is emptied with it.
  void end_job(const ImportJobEnd& end, const RestartRequest& request_restart);

 private:
  mutable std::mutex mutex_;
  ImportJobState job_ = import_state::Idle{};
  std::vector<ImportSourceFile> files_;
};

struct StatusReply {
  int status = 200;
  std::string body;
};
// The status route: a snapshot under the lock, then the last result read without it (an error
// text when it cannot be read, or nothing when the read's blocking task itself failed).
StatusReply answer_import_status(
    const ImportJobShared& shared,
    const std::function<std::expected<std::optional<JsonText>, std::optional<std::string>>()>&
        read_last_result);

}  // namespace korvane::backup_restore
