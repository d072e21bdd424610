#include "state/channels/membership/texts/channel_log_lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "unique_fd.hpp"
#include "cp932.hpp"
#include "protocol/text/catalog.hpp"
#include "app/runtime/channel_log/channel_log_failures.hpp"

namespace korvane::channel_membership {
namespace {

using runtime_bootstrap::channel_log::ChannelLogHandle;
using runtime_bootstrap::channel_log::ChannelLogLine;
using runtime_bootstrap::channel_log::ChannelLogSender;
using runtime_bootstrap::channel_log::channel_log_failures;

// Characters Windows refuses in file names (controls are handled apart).
bool is_forbidden_in_file_names(char c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

// con, prn, aux, nul, com1-com9 and lpt1-lpt9, in any letter case.
bool is_reserved_device_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}

// The line's bytes: strict CP932, or only its ASCII characters when CP932 cannot hold it.
std::string channel_log_bytes(std::string_view text) {
  if (auto encoded = encoding::encode_cp932_text(text)) return std::move(*encoded);
  std::string ascii;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) ascii.push_back(c);
  }
  return ascii;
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

std::string channel_log_stem(std::string_view channel) {
  std::string name;
  name.reserve(channel.size());
  for (std::size_t i = 0; i < channel.size(); ++i) {
    const auto byte = static_cast<unsigned char>(channel[i]);
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < channel.size() && static_cast<unsigned char>(channel[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(channel[i + 1]) >= 0x80) {
      name.push_back('_');
      ++i;
    } else if (byte < 0x20 || byte == 0x7F || is_forbidden_in_file_names(channel[i])) {
      name.push_back('_');
    } else {
      name.push_back(channel[i]);
    }
  }
  const std::size_t first_kept = name.find_first_not_of('.');
  if (first_kept == std::string::npos) return "_";
  name.erase(0, first_kept);
  if (is_reserved_device_name(std::string_view(name).substr(0, name.find('.')))) return "_" + name;
  return name;
}

std::string channel_log_file_name(std::string_view channel, const std::tm& local_date) {
  return channel_log_stem(channel) +
         fmt::format("-{:04}{:02}{:02}.log", local_date.tm_year + 1900, local_date.tm_mon + 1, local_date.tm_mday);
}

std::expected<void, ChannelLogWriteError> append_channel_log_line(const std::filesystem::path& logs_directory,
                                                                   const ChannelLogLine& line) {
  const os_file::UniqueFd directory{::open(logs_directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!directory) return std::unexpected(ChannelLogWriteError{"open-failed", errno});
  const std::string name = channel_log_file_name(line.channel, local_time_of(line.timestamp));
  const os_file::UniqueFd file{::openat(directory.get(), name.c_str(),
                                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (!file) return std::unexpected(ChannelLogWriteError{"open-failed", errno});
  const std::string text = channel_log_bytes(line.text) + "\r\n";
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
