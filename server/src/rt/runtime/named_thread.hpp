// Dedicated OS threads with a name, for the work that must not share the runtime's threads (the
// writer threads of the logs, the retry workers). rt starts and names them; the owner joins them.
#pragma once

#include <string>
#include <thread>
#include <utility>

#include "rt/runtime/thread_name.hpp"

namespace korvane::rt {

// The handle of a named thread. Dropping it joins the thread, so the body must end on its own
// (usually when its queue's senders are gone).
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&&) = delete;
  ~NamedThread() { join(); }

  std::thread::id id() const { return thread_.get_id(); }

  // Waits for the body to return; does nothing when it was already joined.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  template <class Body>
  friend NamedThread spawn_named_thread(std::string name, Body body);
  explicit NamedThread(std::thread thread) : thread_(std::move(thread)) {}

  std::thread thread_;
};

// Starts a thread that takes the name (see name_current_thread) and then runs the body.
template <class Body>
NamedThread spawn_named_thread(std::string name, Body body) {
  return NamedThread(std::thread([name = std::move(name), body = std::move(body)]() mutable {
    name_current_thread(name);
    std::move(body)();
  }));
}

}  // namespace korvane::rt
