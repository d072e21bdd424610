#include "app/process/diagnostic_log.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <unicode/uchar.h>

#include "base/diagnostic_log/diagnostic_log_channel.hpp"
#include "base/diagnostic_log/diagnostic_log_writer.hpp"
#include "app/process/os_text.hpp"
#include "base/os_datetime/local_time.hpp"
#include "rt/runtime/thread_name.hpp"
#include "utf8.hpp"
#include "utf8_lossy.hpp"

namespace korvane::lib {
namespace {

constexpr std::string_view kDiagnosticPrefix = "KORVANE_";

std::atomic<std::uint64_t> g_expires_at{0};

// The sender of the latest serve run, none between runs. Readers take a copy under the lock, so a
// run that ends while a line is being sent never frees the sender under it.
std::mutex g_sender_mutex;
std::shared_ptr<const dynvale_link::DiagnosticLogSender> g_sender;

std::shared_ptr<const dynvale_link::DiagnosticLogSender> current_sender() {
  std::lock_guard lock{g_sender_mutex};
  return g_sender;
}

bool is_white_space_at(std::string_view text, std::size_t at, std::size_t& next) {
  next = at;
  const std::int32_t cp = encoding::next_code_point(text, next);
  return cp != encoding::kInvalidUtf8 && u_isUWhiteSpace(cp);
}

// Valid UTF-8 without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t next = 0;
  while (begin < text.size() && is_white_space_at(text, begin, next)) begin = next;
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space_at(text, start, next)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

void set_diagnostic_log_expires_at(std::uint64_t unix_seconds) { g_expires_at.store(unix_seconds); }

std::uint64_t diagnostic_log_expires_at() { return g_expires_at.load(); }

bool diagnostic_log_open_at(std::uint64_t now, std::uint64_t expires_at) {
  return expires_at != 0 && now < expires_at;
}

std::optional<std::string> diagnostic_text_to_forward(std::string_view piece) {
  const std::string decoded = encoding::decode_utf8_lossy(piece);
  const std::string_view trimmed = trim_white_space(decoded);
  if (!trimmed.starts_with(kDiagnosticPrefix)) return std::nullopt;
  return std::string(trimmed);
}

void forward_diagnostic_line(std::string_view piece) {
  const auto sender = current_sender();
  if (sender == nullptr) return;
  auto text = diagnostic_text_to_forward(piece);
  if (!text) return;
  const auto now = static_cast<std::uint64_t>(os_datetime::unix_time_now_seconds());
  if (!diagnostic_log_open_at(now, diagnostic_log_expires_at())) return;
  // Refused only once the log writer has stopped: the line is then not kept, as after expiry.
  (void)sender->send(dynvale_link::DiagnosticLogRecord{now, std::move(*text)});
}

void submit_diagnostic_log_line(std::uint64_t unix_seconds, std::string text) {
  const auto sender = current_sender();
  if (sender == nullptr || !diagnostic_log_open_at(unix_seconds, diagnostic_log_expires_at())) return;
  (void)sender->send(dynvale_link::DiagnosticLogRecord{unix_seconds, std::move(text)});
}

DiagnosticLogRun& DiagnosticLogRun::operator=(DiagnosticLogRun&& other) noexcept {
  if (this != &other) {
    withdraw();
    sender_ = std::move(other.sender_);
  }
  return *this;
}

DiagnosticLogRun::~DiagnosticLogRun() { withdraw(); }

void DiagnosticLogRun::withdraw() {
  if (!sender_) return;
  {
    std::lock_guard lock{g_sender_mutex};
    // A later run has taken over already: its writer stays.
    if (g_sender == sender_) g_sender.reset();
  }
  // The last copy going ends the writer once it has written everything sent.
  sender_.reset();
}

DiagnosticLogRun start_diagnostic_log(const std::filesystem::path& directory, const DiagnosticLogSettingsLoader& load) {
  if (auto settings = load()) {
    set_diagnostic_log_expires_at(settings->value_or(0));
  } else {
    write_stderr_line("KORVANE_DIAGNOSTIC_LOG_DEGRADED stage=load-settings error=" + settings.error());
  }
  auto [sender, receiver] = dynvale_link::make_diagnostic_log_channel();
  try {
    std::thread writer([directory, receiver = std::move(receiver)]() mutable {
      rt::name_current_thread("korvane-diagnostic-log");
      dynvale_link::run_diagnostic_log_writer(directory, std::move(receiver));
    });
    writer.detach();
  } catch (const std::system_error& error) {
    write_stderr_line("KORVANE_DIAGNOSTIC_LOG_DEGRADED stage=start-writer error=" + os_error_text(error.code()));
    return DiagnosticLogRun{};
  }
  auto shared = std::make_shared<const dynvale_link::DiagnosticLogSender>(std::move(sender));
  {
    std::lock_guard lock{g_sender_mutex};
    // The earlier run's writer ends when that run lets go of its sender.
    g_sender = shared;
  }
  return DiagnosticLogRun{std::move(shared)};
}

}  // namespace korvane::lib
