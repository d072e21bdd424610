#pragma once
// The session lifecycle queues between the producers of login, points, consent and
// registered-account events and the pusher tasks that forward them to linked servers.

#include <cstdint>

#include "rt/sync/mpsc.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

// The capacity of the bounded user-lifecycle queue: two events (login and logout) per session
// the server admits, and 1 when maxSessions is 0. maxSessions stays below 2^61 (the admission
// semaphore's limit), so the product cannot overflow.
constexpr std::uint64_t user_lifecycle_channel_capacity(std::uint64_t max_sessions) {
  return max_sessions == 0 ? 1 : 2 * max_sessions;
}

// Without a server-link runtime there is nobody to push to: the queue is closed, so that its
// senders see it closed, and what is queued already is dropped.
template <class T>
void close_link_pusher_channel(rt::mpsc::Receiver<T>& receiver) {
  receiver.close();
  while (receiver.try_recv()) {
  }
}

}  // namespace korvane::runtime_bootstrap::startup_steps
