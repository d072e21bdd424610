#pragma once
// Many clients with one request in flight each, driven from one thread, every answer timed.
// Back to back, a client's next request goes the moment its answer is read: the rate the server
// reaches. Paced, client i sends its k-th request at start + (k + i / clients) intervals, or at
// its answer if that comes later, and its time counts from when it was due, so a request held up
// behind a late answer counts its wait: the tail a server shows at a rate it keeps up with, where
// an answer that waits for a thread's turn on a crowded processor stands out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clients/frame_peers.hpp"

namespace korvane::bench_support {

struct RequestLoopRun {
  std::vector<double> micros;  // each timed request's time from its send (paced: when due) to its answer
  std::size_t answers = 0;     // every answer read, the warm-up's too
  double seconds = 0;          // from the first send to the last answer: the rate is answers / seconds
  bool complete = false;       // every request answered, none waited ten seconds
};

// askers[i] sends `request` with payload_of(i) and its answer, a frame of type `reply`, is read on
// readers[i] (the same peer for an answer to the sender, another for a message relayed to it).
// Each asker sends `warm_up` requests first that are not timed, then `timed` that are; `interval`
// zero sends them back to back.
RequestLoopRun run_request_loop(std::vector<Peer>& askers, std::vector<Peer>& readers, std::uint16_t request,
                                const std::function<std::string(std::size_t)>& payload_of, std::uint16_t reply,
                                std::size_t warm_up, std::size_t timed,
                                std::chrono::nanoseconds interval = std::chrono::nanoseconds::zero());

}  // namespace korvane::bench_support
