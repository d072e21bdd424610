#pragma once
// Channel log lines: the text line of one join, part or chat event, its hand-off to the channel
// log writer thread without waiting, and the line writer that thread calls, which appends the
// line to the channel's file for the day under the logs directory.
//
// File names come from outside input (anyone can create a channel, linked servers announce
// theirs), so a name loses every path separator, the characters Windows refuses and its leading
// dots, and the file is opened relative to the logs directory without following links: no
// channel name writes anywhere else. Files are CP932 with CR LF line ends.

#include <atomic>
#include <chrono>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/channels/membership/registry/channel_registry.hpp"
#include "app/runtime/channel_log/channel_log_writer.hpp"

namespace korvane::channel_membership {

// Every CR and every LF becomes one space.
std::string flatten_line_breaks(std::string_view text);

// "[HH:MM:SS] " + CHANNEL_LOG_JOINED / CHANNEL_LOG_PARTED, or "[HH:MM:SS]   speaker : text" for
// chat (the text on one line).
std::string format_channel_log_line(const ChannelLogEvent& event);

// Queues the event's line for the writer without waiting, unless there is no writer or logging
// is off. A refused hand-off loses the line and counts a "queue-full" failure.
void log_channel_join_part(const std::optional<runtime_bootstrap::channel_log::ChannelLogSender>& sender,
                           const std::atomic<bool>& enabled, const ChannelLogEvent& event,
                           std::chrono::system_clock::time_point when);

// The registry's log sink over the writer's queue (the enabled switch is checked by the
// registry's hook and again here).
ChannelLogSink channel_log_sink(runtime_bootstrap::channel_log::ChannelLogHandle handle);

// The file-name stem of a channel: controls (U+0000-U+001F, U+007F-U+009F) and " * / : < > ? \ |
// become "_", leading dots go ("_" when nothing is left), and a name whose part before its first
// dot is a reserved device name (con, prn, aux, nul, com1-9, lpt1-9, any case) gets a leading "_".
std::string channel_log_stem(std::string_view channel);

// The stem, then "-YYYYMMDD.log".
std::string channel_log_file_name(std::string_view channel, const std::tm& local_date);

// Appends the line in CP932 (only its ASCII characters when CP932 cannot hold it) and CR LF to
// the channel's file for the line's local date, creating it (mode 0666 before the umask). The directory and the file are opened without following links.
struct ChannelLogWriteError {
  std::string_view reason;  // "open-failed" or "write-failed"
  int os_error = 0;
};
[[nodiscard]] std::expected<void, ChannelLogWriteError> append_channel_log_line(
    const std::filesystem::path& logs_directory, const runtime_bootstrap::channel_log::ChannelLogLine& line);

// append_channel_log_line as the writer thread's line writer: a failure counts "open-failed" or
// "write-failed", a written line resets the failure count.
void write_channel_log_line(const std::filesystem::path& logs_directory,
                            const runtime_bootstrap::channel_log::ChannelLogLine& line);

}  // namespace korvane::channel_membership
