#pragma once
// The diagnostic log seen from the process entry: whether diagnostic lines are being kept (an
// expiry in Unix seconds), the sender through which the stderr tee and the sessions hand them to
// the writer thread of the serve run in progress, its start at serve time, and the test that tells
// diagnostic log files apart.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/diagnostic_log/diagnostic_log_writer.hpp"

namespace korvane::lib {

// Lines are forwarded only while this is non-zero and now is before it. Set at serve start and
// by the log-output settings of the admin API; read by the tee for every line.
void set_diagnostic_log_expires_at(std::uint64_t unix_seconds);
std::uint64_t diagnostic_log_expires_at();

// Whether a line seen at `now` goes to the diagnostic log under the expiry `expires_at`.
bool diagnostic_log_open_at(std::uint64_t now, std::uint64_t expires_at);

// The text of a diagnostic line to forward: the piece decoded as UTF-8 (ill-formed sequences as
// U+FFFD) and trimmed of Unicode white space, when it starts with "KORVANE_"; nothing otherwise.
std::optional<std::string> diagnostic_text_to_forward(std::string_view piece);

// The tee's forwarding step for one piece: sends it with the current time when it is a
// diagnostic line, a writer is running and the log is open.
void forward_diagnostic_line(std::string_view piece);

// Sends one line with its time to the diagnostic log writer when the log is open at that time;
// drops it otherwise. Never waits.
void submit_diagnostic_log_line(std::uint64_t unix_seconds, std::string text);

// What start_diagnostic_log reads of the stored log-output settings: the optional
// diagnosticLogExpiresAt, or the text of the failure to load them.
using DiagnosticLogSettingsLoader = std::function<std::expected<std::optional<std::uint64_t>, std::string>()>;

// The diagnostic log of one serve run. While it is the latest run, the lines the tee and the
// sessions send go to its writer, in its directory; its end withdraws that writer (which writes
// what it was sent and stops), so a serve run never writes into the data root of an earlier one.
class DiagnosticLogRun {
 public:
  DiagnosticLogRun() = default;
  explicit DiagnosticLogRun(std::shared_ptr<const dynvale_link::DiagnosticLogSender> sender)
      : sender_(std::move(sender)) {}
  DiagnosticLogRun(DiagnosticLogRun&& other) noexcept = default;
  DiagnosticLogRun& operator=(DiagnosticLogRun&& other) noexcept;
  DiagnosticLogRun(const DiagnosticLogRun&) = delete;
  DiagnosticLogRun& operator=(const DiagnosticLogRun&) = delete;
  ~DiagnosticLogRun();

  // Whether a writer was started for this run.
  bool started() const { return sender_ != nullptr; }

 private:
  void withdraw();
  std::shared_ptr<const dynvale_link::DiagnosticLogSender> sender_;
};

// Sets the expiry from the loaded settings and starts the thread "korvane-diagnostic-log"
// writing into `directory`; the run it returns takes over from any earlier one. Failures are
// KORVANE_DIAGNOSTIC_LOG_DEGRADED lines and give a run without a writer; serving goes on.
[[nodiscard]] DiagnosticLogRun start_diagnostic_log(const std::filesystem::path& directory,
                                                    const DiagnosticLogSettingsLoader& load);

// "diagnostic-YYYY-MM-DD.log" as the writer names its files, or the older
// "diagnostic-YYYYMMDD.log"; the writer's module owns the rule.
using dynvale_link::is_diagnostic_log_file_name;

}  // namespace korvane::lib
