#include "state/channels/membership/channel_log_lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "unique_fd.hpp"
#include "protocol/text/catalog.hpp"
#include "app/runtime/channel_log/channel_log_failures.hpp"

namespace korvane::channel_membership {
namespace {

using runtime_bootstrap::channel_log::ChannelLogHandle;
using runtime_bootstrap::channel_log::ChannelLogLine;
using runtime_bootstrap::channel_log::ChannelLogSender;
using runtime_bootstrap::channel_log::channel_log_failures;

bool keeps_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '#';
}

std::tm local_time_of(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) gmtime_r(&seconds, &local);
  return local;
}

}  // namespace

std::string flatten_line_breaks(std::string_view text) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return flat;
}

std::string format_channel_log_line(const ChannelLogEvent& event) {
  using protocol_text::Key;
  std::string line = fmt::format("[{:02}:{:02}:{:02}]", event.local_time.tm_hour, event.local_time.tm_min,
                                 event.local_time.tm_sec);
  switch (event.kind) {
    case ChannelLogEventKind::Joined:
      line += ' ';
      line += protocol_text::render_protocol_text(Key::CHANNEL_LOG_JOINED, event.locale, {{"speaker", event.speaker}});
      break;
    case ChannelLogEventKind::Parted:
      line += ' ';
      line += protocol_text::render_protocol_text(Key::CHANNEL_LOG_PARTED, event.locale, {{"speaker", event.speaker}});
      break;
    case ChannelLogEventKind::Public:
    case ChannelLogEventKind::Emote:
    case ChannelLogEventKind::OperatorEmote:
      line.append("   ").append(event.speaker).append(" : ").append(flatten_line_breaks(event.text));
      break;
  }
  return line;
}

void log_channel_join_part(const std::optional<ChannelLogSender>& sender, const std::atomic<bool>& enabled,
                           const ChannelLogEvent& event, std::chrono::system_clock::time_point when) {
  if (!sender || !enabled.load()) return;
  ChannelLogLine item{std::string(event.channel), format_channel_log_line(event), when};
  ChannelLogSender queue = *sender;  // a shared handle on the same queue (try_send is not const)
  auto sent = queue.try_send(std::move(item));
  if (!sent) channel_log_failures().report_failure("queue-full");
}

ChannelLogSink channel_log_sink(ChannelLogHandle handle) {
  return [handle = std::move(handle)](const ChannelLogEvent& event) {
    log_channel_join_part(handle.sender, *handle.enabled, event, std::chrono::system_clock::now());
  };
}

std::string channel_log_file_name(std::string_view channel, const std::tm& local_date) {
  std::string name;
  name.reserve(channel.size() + 16);
  for (const char c : channel) {
    const auto byte = static_cast<unsigned char>(c);
    if (keeps_byte(byte)) {
      name.push_back(c);
    } else {
      name += fmt::format("%{:02X}", byte);
    }
  }
  name += fmt::format("-{:04}{:02}{:02}.log", local_date.tm_year + 1900, local_date.tm_mon + 1, local_date.tm_mday);
  return name;
}

std::expected<void, ChannelLogWriteError> append_channel_log_line(const std::filesystem::path& logs_directory,
                                                                   const ChannelLogLine& line) {
  const os_file::UniqueFd directory{::open(logs_directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!directory) return std::unexpected(ChannelLogWriteError{"open-failed", errno});
  const std::string name = channel_log_file_name(line.channel, local_time_of(line.timestamp));
  const os_file::UniqueFd file{::openat(directory.get(), name.c_str(),
                                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (!file) return std::unexpected(ChannelLogWriteError{"open-failed", errno});
  const std::string text = line.text + '\n';
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(ChannelLogWriteError{"write-failed", n < 0 ? errno : EIO});
    written += static_cast<std::size_t>(n);
  }
  return {};
}

void write_channel_log_line(const std::filesystem::path& logs_directory, const ChannelLogLine& line) {
  const auto appended = append_channel_log_line(logs_directory, line);
  if (appended) {
    channel_log_failures().reset();
  } else {
    channel_log_failures().report_failure(appended.error().reason);
  }
}

}  // namespace korvane::channel_membership
