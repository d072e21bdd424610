#pragma once
// The diagnostic log writer: the body of the thread "korvane-diagnostic-log", which appends each
// diagnostic line the stderr tee hands it to the daily file of its local date under the data
// root's log directory. It owns the open file; it reports none of its own failures (it is where
// failures are reported to), so a line it cannot write is lost silently.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/diagnostic_log/diagnostic_log_channel.hpp"

namespace korvane::dynvale_link {

// "YYYY-MM-DD HH:MM:SS" in local time, else in UTC, else the decimal seconds.
std::string diagnostic_time_text(std::uint64_t unix_seconds);

// "diagnostic-" + the first 10 characters of the time text + ".log".
std::string diagnostic_log_file_name(const std::string& time_text);

// A diagnostic log file's name: "diagnostic-", then eight digits or the date as YYYY-MM-DD
// (the form the writer uses), then ".log". The digits are not checked as a date.
bool is_diagnostic_log_file_name(std::string_view name);

// Runs until every sender is gone and every record was written.
void run_diagnostic_log_writer(const std::filesystem::path& directory, DiagnosticLogReceiver receiver);

}  // namespace korvane::dynvale_link
