#pragma once
// The least a server can spend on a loopback request and its answer: one thread, one epoll set,
// each whole frame read answered at once with no work between the read and the write. Driven by
// the same clients and rounds as the real binary, its processor time per answer is the part of
// the binary's that the kernel takes whatever the server does (the reads, the writes, the waits
// and the wake-ups of the clients they cause), the reference the cost per operation is put
// against.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace korvane::bench_support {

class LoopbackFloor {
 public:
  enum class Answer {
    // A frame of `reply_type` with no payload to the connection that sent the frame.
    Reply,
    // The frame as it came to the connection accepted `pairs` after the sender's.
    Forward,
  };

  LoopbackFloor(Answer answer, std::uint16_t reply_type, std::size_t pairs);
  ~LoopbackFloor();
  LoopbackFloor(const LoopbackFloor&) = delete;
  LoopbackFloor& operator=(const LoopbackFloor&) = delete;

  // 0 when the listener could not be opened.
  std::uint16_t port() const { return port_; }
  // The processor time its thread has spent so far, user and system.
  double cpu_micros() const;
  // Whether `count` connections were accepted within ten seconds: a frame to relay to one not
  // yet accepted is dropped, so a caller waits for every connection before the first request.
  bool await_accepted(std::size_t count) const;

 private:
  void run();

  Answer answer_;
  std::uint16_t reply_type_;
  std::size_t pairs_;
  int listener_ = -1;
  int wake_ = -1;  // an eventfd the destructor writes, so that the thread's wait ends
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
  std::thread thread_;
};

}  // namespace korvane::bench_support
