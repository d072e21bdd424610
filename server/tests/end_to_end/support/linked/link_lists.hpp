#pragma once
// A server's link list (10112) as its operator reads it: whether it names a far server one hop
// behind a neighbour, asked again until it does, and the whole list for a failure. The list names
// servers by host until their aliases are known, then by alias, so a server is found by its port.

#include <chrono>
#include <string>

#include "binary/linked_server_process.hpp"

namespace korvane::test_helpers {

// Whether `server`'s link list names `far`, one hop behind its neighbour, within the limit.
inline bool listed_until(LinkedServer& server, const LinkedServer& far, std::chrono::steady_clock::duration limit) {
  using Clock = std::chrono::steady_clock;
  const std::string tail = " " + std::to_string(far.port()) + " 1";
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    if (!server.observer->send(10112, "")) return false;
    for (;;) {
      const auto entry = server.observer->next_matching([](const LoopbackFrame& f) { return f.type == 10112; }, limit);
      if (!entry || entry->payload.empty()) break;
      if (entry->payload.ends_with(tail)) return true;
    }
  }
  return false;
}

// The server's link list as its operator reads it now, for a failure.
inline std::string link_list(LinkedServer& server, std::chrono::steady_clock::duration limit) {
  std::string text = server.ip + " lists:";
  if (!server.observer->send(10112, "")) return text;
  for (;;) {
    const auto entry = server.observer->next_matching([](const LoopbackFrame& f) { return f.type == 10112; }, limit);
    if (!entry || entry->payload.empty()) return text + "\n";
    text += " [" + entry->payload + "]";
  }
}

}  // namespace korvane::test_helpers
