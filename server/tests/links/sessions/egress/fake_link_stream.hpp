#pragma once
// A link connection for the writer tests: it takes `room` bytes at once (no limit by default),
// keeps what it took, and holds a waiting write until the test opens more room, fails it or
// the writer cancels it.

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "links/sessions/egress/link_egress_stream.hpp"

namespace korvane::server_link::testing {

struct FakeWire {
  std::mutex mutex;
  std::string written;
  std::size_t room = std::numeric_limits<std::size_t>::max();
  std::error_code at_once_error;
  int waits = 0;  // waiting writes started
  struct Waiting {
    protocol::Bytes bytes;
    std::size_t offset = 0;
    std::function<void(std::size_t, std::error_code)> done;
  };
  std::optional<Waiting> waiting;

  std::string taken() {
    std::lock_guard lock{mutex};
    return written;
  }
  bool has_waiting() {
    std::lock_guard lock{mutex};
    return waiting.has_value();
  }
  // More room; a waiting write takes what fits.
  void open(std::size_t bytes) {
    std::optional<Waiting> ready;
    std::size_t taken = 0;
    {
      std::lock_guard lock{mutex};
      room += bytes;
      if (!waiting || room == 0) return;
      ready = std::move(waiting);
      waiting.reset();
      taken = std::min(room, ready->bytes.size() - ready->offset);
      written.append(ready->bytes.view().substr(ready->offset, taken));
      room -= taken;
    }
    ready->done(taken, {});
  }
  // Ends the waiting write with that many bytes taken (0: a write of zero) and that error.
  void finish_waiting(std::size_t taken, std::error_code error) {
    std::optional<Waiting> ready;
    {
      std::lock_guard lock{mutex};
      ready = std::move(waiting);
      waiting.reset();
    }
    if (ready) ready->done(taken, error);
  }
};

class FakeLinkStream final : public LinkEgressStream {
 public:
  explicit FakeLinkStream(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {}

  AtOnce write_at_once(std::string_view bytes) override {
    std::lock_guard lock{wire_->mutex};
    if (wire_->at_once_error) return AtOnce{0, false, wire_->at_once_error};
    const std::size_t taken = std::min(wire_->room, bytes.size());
    wire_->written.append(bytes.substr(0, taken));
    wire_->room -= taken;
    return AtOnce{taken, taken < bytes.size(), {}};
  }
  void start_write_some(protocol::Bytes bytes, std::size_t offset,
                        std::function<void(std::size_t, std::error_code)> done) override {
    std::lock_guard lock{wire_->mutex};
    ++wire_->waits;
    wire_->waiting = FakeWire::Waiting{std::move(bytes), offset, std::move(done)};
  }
  void cancel_write() override { wire_->finish_waiting(0, std::make_error_code(std::errc::operation_canceled)); }

 private:
  std::shared_ptr<FakeWire> wire_;
};

}  // namespace korvane::server_link::testing
