#include "base/diagnostic_line/stderr_line.hpp"

#include <cerrno>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include <unistd.h>

namespace korvane::diagnostic_line {
namespace {

// A line that never ends is handed on once it is this long, so that a thread that writes no line
// feed cannot grow its buffer without limit.
constexpr std::size_t kUnfinishedLineLimit = 64 * 1024;

// Held only across the write of one piece of whole lines.
std::mutex& write_mutex() {
  static auto* mutex = new std::mutex;  // never destroyed: lines may still come at exit
  return *mutex;
}

void write_whole(std::string_view lines) {
  std::lock_guard lock{write_mutex()};
  while (!lines.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, lines.data(), lines.size());
    if (written < 0 && errno == EINTR) continue;
    // Standard error is where failures are told: one that cannot be written is lost.
    if (written <= 0) return;
    lines.remove_prefix(static_cast<std::size_t>(written));
  }
}

// What this thread has written to the standard error streams since its last line feed. Both are
// trivially destructible, so a write after the thread's own objects are gone (a destructor at
// exit) finds them still: it then goes out at once.
thread_local std::string* t_unfinished = nullptr;
thread_local bool t_ended = false;

// Ends the thread's unfinished line when the thread ends.
struct UnfinishedLineEnd {
  bool armed = false;
  ~UnfinishedLineEnd() {
    if (t_unfinished != nullptr && !t_unfinished->empty()) write_stderr_line(*t_unfinished);
    delete t_unfinished;
    t_unfinished = nullptr;
    t_ended = true;
  }
};
thread_local UnfinishedLineEnd t_line_end;

void gather(std::string_view text) {
  if (t_ended) {
    write_whole(text);
    return;
  }
  if (t_unfinished == nullptr) {
    t_unfinished = new std::string;
    t_line_end.armed = true;  // registers the end of the thread's line with the thread
  }
  std::string& unfinished = *t_unfinished;
  const std::size_t last_end = text.rfind('\n');
  if (last_end != std::string_view::npos) {
    if (unfinished.empty()) {
      write_whole(text.substr(0, last_end + 1));
    } else {
      unfinished.append(text.substr(0, last_end + 1));
      write_whole(unfinished);
      unfinished.clear();
    }
    text.remove_prefix(last_end + 1);
  }
  unfinished.append(text);
  if (unfinished.size() >= kUnfinishedLineLimit) {
    write_stderr_line(unfinished);
    unfinished.clear();
  }
}

// No buffer of its own: every character reaches overflow or xsputn, which any thread may call at
// once, and each keeps to the calling thread's own line.
class LineGatheringBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    gather(std::string_view(&c, 1));
    return ch;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    gather(std::string_view(text, static_cast<std::size_t>(count)));
    return count;
  }
  int sync() override { return 0; }
};

}  // namespace

void write_stderr_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  write_whole(line);
}

void write_stderr_lines(std::string_view lines) { write_whole(lines); }

void gather_standard_error_lines() {
  static auto* buffer = new LineGatheringBuffer;  // never destroyed: the streams outlive every static
  std::cerr.rdbuf(buffer);
  std::clog.rdbuf(buffer);
}

}  // namespace korvane::diagnostic_line
