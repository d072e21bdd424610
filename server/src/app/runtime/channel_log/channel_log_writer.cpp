#include "app/runtime/channel_log/channel_log_writer.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "rt/runtime/thread_name.hpp"
#include "app/runtime/channel_log/channel_log_failures.hpp"

namespace korvane::runtime_bootstrap::channel_log {
namespace {

constexpr std::string_view kWriterThreadName = "korvane-channel-log";

}  // namespace

void run_channel_log_writer(ChannelLogReceiver receiver, const std::filesystem::path& logs_directory,
                            const ChannelLogLineWriter& write_line) {
  while (auto message = receiver.blocking_recv()) {
    if (auto* request = std::get_if<ChannelLogFlushRequest>(&*message)) {
      // A requester that stopped waiting is no concern of the writer.
      (void)std::move(request->acknowledge).send();
    } else {
      write_line(logs_directory, std::get<ChannelLogLine>(*message));
    }
  }
}

ChannelLogHandle start_channel_log_writer(const std::filesystem::path& logs_directory, bool enabled,
                                          ChannelLogLineWriter write_line) {
  ChannelLogHandle handle;
  handle.enabled->store(enabled);
  auto [sender, receiver] = rt::mpsc::bounded<ChannelLogMessage>(kChannelLogQueueCapacity);
  try {
    std::thread([receiver = std::move(receiver), logs_directory, write_line = std::move(write_line)]() mutable {
      rt::name_current_thread(kWriterThreadName);
      run_channel_log_writer(std::move(receiver), logs_directory, write_line);
    }).detach();
  } catch (const std::system_error&) {
    channel_log_failures().report_failure("writer-thread-unavailable");
    return handle;
  }
  handle.sender = std::move(sender);
  return handle;
}

bool flush_channel_log(std::optional<ChannelLogSender> sender, std::chrono::milliseconds limit) {
  if (!sender) return true;
  auto [acknowledge, acknowledged] = rt::oneshot::channel<void>();
  if (!sender->try_send(ChannelLogFlushRequest{std::move(acknowledge)})) return false;
  return acknowledged.blocking_recv_for(limit).has_value();
}

}  // namespace korvane::runtime_bootstrap::channel_log
