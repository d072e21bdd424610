#pragma once
// The outbound path's test fixture: a scripted stream whose writes can be held back, the path
// over it with its egress and shutdown signal, and the frames the tests queue.

#include "network/client_session/outbound/outbound_path.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "frame.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::open_nap_session {
namespace outbound_path_test {

namespace sr = session_registry;
using Kind = SessionExitReason::Kind;
using namespace std::chrono_literals;

inline std::string frame(std::uint16_t type, std::string_view payload) {
  return protocol::encode_frame_bytes(type, payload, 65535).value().to_string();
}

inline protocol::Bytes bytes(std::string text) { return protocol::Bytes::from_string(std::move(text)); }

inline sr::EgressMessage frames_message(std::string text) { return sr::EgressMessage::one_frame(bytes(std::move(text))); }

// What the scripted stream was asked to do. A held write completes when the test releases it
// or the path cancels it.
struct Wire {
  std::mutex mutex;
  std::vector<std::string> runs;
  bool hold_next = false;
  std::function<void(std::error_code)> held;
  std::string held_run;
  std::optional<std::error_code> fail_with;
  int cancels = 0;
  // The gathering stream's: the bytes one write at once takes at most, and the number of runs
  // each such write was handed.
  std::size_t at_once_limit = SIZE_MAX;
  std::vector<std::size_t> gathered_parts;

  std::vector<std::string> written() {
    std::lock_guard lock{mutex};
    return runs;
  }
  bool holding() {
    std::lock_guard lock{mutex};
    return static_cast<bool>(held);
  }
  void release() {
    std::function<void(std::error_code)> done;
    {
      std::lock_guard lock{mutex};
      done = std::exchange(held, nullptr);
      runs.push_back(held_run);
    }
    if (done) done({});
  }
};

class ScriptedStream final : public OutboundStream {
 public:
  explicit ScriptedStream(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  void start_write(protocol::Bytes run, std::function<void(std::error_code)> done) override {
    std::unique_lock lock{wire_->mutex};
    if (wire_->fail_with) {
      const auto error = *wire_->fail_with;
      lock.unlock();
      done(error);
      return;
    }
    if (std::exchange(wire_->hold_next, false)) {
      wire_->held = std::move(done);
      wire_->held_run = run.to_string();
      return;
    }
    wire_->runs.push_back(run.to_string());
    lock.unlock();
    done({});
  }
  void cancel_write() override {
    std::function<void(std::error_code)> done;
    {
      std::lock_guard lock{wire_->mutex};
      ++wire_->cancels;
      done = std::exchange(wire_->held, nullptr);
    }
    if (done) done(std::make_error_code(std::errc::operation_canceled));
  }

 private:
  std::shared_ptr<Wire> wire_;
};

// A stream that writes at once, as a plain socket does: a gathered write takes the runs as one
// (recorded joined, like a run) up to the wire's at-once limit, and what it leaves goes through
// start_write like any run.
class GatheringStream final : public OutboundStream {
 public:
  explicit GatheringStream(std::shared_ptr<Wire> wire) : wire_(std::move(wire)), scripted_(wire_) {}
  void start_write(protocol::Bytes run, std::function<void(std::error_code)> done) override {
    scripted_.start_write(std::move(run), std::move(done));
  }
  void cancel_write() override { scripted_.cancel_write(); }
  bool writes_at_once() const override { return true; }
  AtOnce write_parts_at_once(std::span<const protocol::Bytes> parts) override {
    std::lock_guard lock{wire_->mutex};
    wire_->gathered_parts.push_back(parts.size());
    if (wire_->fail_with) return AtOnce{0, *wire_->fail_with};
    std::string taken;
    for (const auto& part : parts) taken.append(part.view());
    taken.resize(std::min(taken.size(), wire_->at_once_limit));
    if (!taken.empty()) wire_->runs.push_back(taken);
    return AtOnce{taken.size(), {}};
  }

 private:
  std::shared_ptr<Wire> wire_;
  ScriptedStream scripted_;
};

template <class Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class OutboundPathTest : public ::testing::Test {
 public:
  // A path with the egress byte limit L (the queue itself keeps a larger budget, so that the
  // test can queue several messages before the session takes any).
  void make_path(std::uint64_t limit, bool gathering = false, std::uint64_t queue_budget = 64 * 1024) {
    auto channel = sr::create_client_egress(queue_budget);
    egress = channel.egress;
    auto [shutdown_sender, shutdown_receiver] = rt::watch::channel<bool>(false);
    shutdown = std::move(shutdown_sender);
    path.emplace(std::move(channel.receiver), egress->stop_signal, std::move(shutdown_receiver), limit);
    if (gathering) {
      path->stream = std::make_unique<GatheringStream>(wire);
    } else {
      path->stream = std::make_unique<ScriptedStream>(wire);
    }
    path->log_context = [] { return std::string("user=ann ip=192.0.2.1"); };
    path->write_line = [this](std::string_view line) {
      std::lock_guard lock{lines_mutex};
      lines.emplace_back(line);
    };
  }

  void queue(sr::EgressMessage message) { ASSERT_TRUE(sr::try_send_user_egress(*egress, std::move(message))); }

  template <class Body>
  StepResult run(Body body) {
    return rt::block_on(runtime, [&]() -> rt::Awaitable<StepResult> { co_return co_await body(*path); }());
  }

  // Starts a write of `run` that the stream holds back; the test then acts while it is pending.
  rt::JoinHandle<StepResult> start_held_write(std::string run) {
    {
      std::lock_guard lock{wire->mutex};
      wire->hold_next = true;
    }
    auto handle = rt::spawn(runtime, [](OutboundPath& p, std::string text) -> rt::Awaitable<StepResult> {
      co_return co_await p.write_outbound_bytes(bytes(std::move(text)));
    }(*path, std::move(run)));
    EXPECT_TRUE(eventually([&] { return wire->holding(); }));
    return handle;
  }

  StepResult join(rt::JoinHandle<StepResult>& handle) { return rt::block_on(runtime, handle.join()).value(); }

  std::vector<std::string> logged() {
    std::lock_guard lock{lines_mutex};
    return lines;
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  std::optional<sr::UserEgress> egress;
  std::optional<rt::watch::Sender<bool>> shutdown;
  std::optional<OutboundPath> path;
  std::mutex lines_mutex;
  std::vector<std::string> lines;
};

}  // namespace outbound_path_test
}  // namespace korvane::open_nap_session
