#pragma once
// What the load benchmarks that time clients of the real binary share: the microseconds since an
// instant, a percentile of the measured times, the wait for a frame type, and a client logged in
// and acknowledged.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loopback_client.hpp"

namespace korvane::bench_support {

using LoadClock = std::chrono::steady_clock;

inline double micros_since(LoadClock::time_point start) {
  return std::chrono::duration<double, std::micro>(LoadClock::now() - start).count();
}

// The value at that share (0 to 1) of the sorted values; 0 for none.
inline double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// Reads frames until one of the type (true) or ten seconds without one.
inline bool await_type(test_helpers::LoopbackFrameConnection& client, std::uint16_t wanted) {
  while (auto frame = client.next(std::chrono::seconds(10))) {
    if (frame->type == wanted) return true;
  }
  return false;
}

// A client whose login (unregistered, link speed 3) was acknowledged; none otherwise.
inline std::unique_ptr<test_helpers::LoopbackFrameConnection> log_in_client(std::uint16_t port, const std::string& name) {
  constexpr std::uint16_t kLoginAck = 3;
  auto client = std::make_unique<test_helpers::LoopbackFrameConnection>(port);
  if (!client->connected() || !client->send(2, name + " pw 6699 \"bench-client 1.0\" 3") ||
      !await_type(*client, kLoginAck)) {
    return nullptr;
  }
  return client;
}

}  // namespace korvane::bench_support
