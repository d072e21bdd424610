#pragma once
// A link connection's read half played from bytes the test wrote: reads take from them in order;
// once they are used up the stream ends, or, when the test keeps it open, it stays silent until
// the read's deadline (a read without one waits for an hour).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "links/sessions/frame_loop/link_frame_source.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link::testing {

// A frame on the wire with its header words in the given byte order.
inline std::string wire_frame(std::uint16_t type, std::string_view payload, bool big_endian = true) {
  const auto length = static_cast<std::uint16_t>(payload.size());
  std::string bytes;
  const auto word = [&](std::uint16_t value) {
    const char high = static_cast<char>(value >> 8), low = static_cast<char>(value & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  };
  word(length);
  word(type);
  bytes.append(payload);
  return bytes;
}

class ScriptedFrameSource final : public LinkFrameSource {
 public:
  explicit ScriptedFrameSource(std::string bytes, bool stays_open = false)
      : bytes_(std::move(bytes)), stays_open_(stays_open) {}

  rt::Awaitable<LinkReadStatus> read_exact(std::span<unsigned char> into,
                                           std::optional<std::chrono::steady_clock::time_point> deadline) override {
    const std::size_t left = bytes_.size() - offset_;
    if (left >= into.size()) {
      std::memcpy(into.data(), bytes_.data() + offset_, into.size());
      offset_ += into.size();
      co_return LinkReadStatus::Done;
    }
    offset_ = bytes_.size();
    if (!stays_open_) co_return LinkReadStatus::EndOfStream;
    if (deadline) {
      co_await rt::sleep_until(*deadline);
      co_return LinkReadStatus::TimedOut;
    }
    co_await rt::sleep(std::chrono::hours(1));
    co_return LinkReadStatus::Failed;
  }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
  bool stays_open_ = false;
};

}  // namespace korvane::server_link::testing
