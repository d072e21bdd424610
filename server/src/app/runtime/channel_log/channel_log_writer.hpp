#pragma once
// The channel log writer: one thread, "korvane-channel-log", fed through a queue of 1024
// messages by any number of senders (the channel code queues lines without waiting). The start-up
// starts it once when there is a logs directory and keeps the handle in the service record; the
// ordered shutdown flushes it. The thread ends when the last sender is gone; nothing joins it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "rt/sync/mpsc.hpp"
#include "rt/sync/oneshot.hpp"

namespace korvane::runtime_bootstrap::channel_log {

inline constexpr std::size_t kChannelLogQueueCapacity = 1024;

struct ChannelLogLine {
  std::string channel;
  std::string text;
  std::chrono::system_clock::time_point timestamp;
};

// Answered once every message queued before it has been handled (the queue is first in, first
// out).
struct ChannelLogFlushRequest {
  rt::oneshot::Sender<void> acknowledge;
};

using ChannelLogMessage = std::variant<ChannelLogLine, ChannelLogFlushRequest>;
using ChannelLogSender = rt::mpsc::Sender<ChannelLogMessage>;
using ChannelLogReceiver = rt::mpsc::Receiver<ChannelLogMessage>;

// Writes one line into its channel's file under the logs directory, counting its own failures
// in channel_log_failures(). The channel code provides it.
using ChannelLogLineWriter =
    std::function<void(const std::filesystem::path& logs_directory, const ChannelLogLine& line)>;

struct ChannelLogHandle {
  std::optional<ChannelLogSender> sender;  // none: logging is off for the life of the process
  // Whether channels log at all (the setting channelLogEnabled); the channel code reads it.
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(false);
};

// Starts the writer thread, which hands every line to `write_line` (never empty). Never fails: a thread that cannot start gives a handle without a
// sender, counts one failure and writes the degraded line when that count is due.
ChannelLogHandle start_channel_log_writer(const std::filesystem::path& logs_directory, bool enabled,
                                          ChannelLogLineWriter write_line);

// The thread's loop: lines go to the writer, flush requests are acknowledged, and it returns
// when every sender is gone.
void run_channel_log_writer(ChannelLogReceiver receiver, const std::filesystem::path& logs_directory,
                            const ChannelLogLineWriter& write_line);

// True when the writer acknowledged a flush within the limit; true at once without a writer.
// The request is queued without waiting, so a full queue fails at once. Blocks the calling
// thread: run it on the blocking pool.
[[nodiscard]] bool flush_channel_log(std::optional<ChannelLogSender> sender, std::chrono::milliseconds limit);

}  // namespace korvane::runtime_bootstrap::channel_log
