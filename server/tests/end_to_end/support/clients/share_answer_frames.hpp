#pragma once
// A client's reading of one search or browse answer: the frames up to the answer's end (or the
// bound), as they came, the statistics pushes (214) left out; and how many of them are of a type.

#include <chrono>
#include <cstdint>
#include <vector>

#include "loopback_client.hpp"

namespace korvane::test_helpers {

inline std::vector<LoopbackFrame> share_answer_up_to(LoopbackFrameConnection& client, std::uint16_t end_type,
                                                     std::chrono::steady_clock::duration limit) {
  constexpr std::uint16_t kStatisticsPush = 214;
  std::vector<LoopbackFrame> frames;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto frame = client.next(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!frame) break;
    if (frame->type == kStatisticsPush) continue;
    frames.push_back(*frame);
    if (frame->type == end_type) break;
  }
  return frames;
}

inline std::size_t frames_of_type(const std::vector<LoopbackFrame>& frames, std::uint16_t type) {
  std::size_t count = 0;
  for (const auto& frame : frames) count += frame.type == type ? 1 : 0;
  return count;
}

}  // namespace korvane::test_helpers
