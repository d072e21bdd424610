#include "clients/request_loop.hpp"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

#include "load_bench_clients.hpp"

namespace korvane::bench_support {
namespace {

// Arms the timer for the instant (the steady clock is CLOCK_MONOTONIC's).
void arm_at(int timer, LoadClock::time_point at) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(since / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(since % 1'000'000'000);
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
}

}  // namespace

RequestLoopRun run_request_loop(std::vector<Peer>& askers, std::vector<Peer>& readers, std::uint16_t request,
                                const std::function<std::string(std::size_t)>& payload_of, std::uint16_t reply,
                                std::size_t warm_up, std::size_t timed, std::chrono::nanoseconds interval) {
  RequestLoopRun run;
  const std::size_t clients = askers.size();
  if (clients == 0 || readers.size() != clients) return run;
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (poller < 0 || timer < 0) {
    if (poller >= 0) ::close(poller);
    if (timer >= 0) ::close(timer);
    return run;
  }
  constexpr std::uint64_t kTimer = UINT64_MAX;
  epoll_event event{EPOLLIN, {.u64 = kTimer}};
  ::epoll_ctl(poller, EPOLL_CTL_ADD, timer, &event);
  for (std::size_t i = 0; i < clients; ++i) {
    event = epoll_event{EPOLLIN, {.u64 = i}};
    ::epoll_ctl(poller, EPOLL_CTL_ADD, readers[i].fd, &event);
    readers[i].counted = 0;
  }
  // The payloads are made once: the driver's own work between an answer and the next send stays
  // a frame's write.
  std::vector<std::string> payloads;
  payloads.reserve(clients);
  for (std::size_t i = 0; i < clients; ++i) payloads.push_back(payload_of(i));
  const std::size_t each = warm_up + timed;
  const bool paced = interval > std::chrono::nanoseconds::zero();
  std::vector<std::size_t> answered(clients, 0);
  std::vector<LoadClock::time_point> sent(clients);  // paced: when the request in flight was due
  run.micros.reserve(clients * timed);
  const auto started = LoadClock::now();
  const auto due = [&](std::size_t i, std::size_t k) {
    return started + interval * static_cast<std::int64_t>(k) +
           interval * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(clients);
  };
  // Paced requests not yet due, the soonest first.
  using Due = std::pair<LoadClock::time_point, std::size_t>;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> waiting;
  std::size_t open = clients;
  bool failed = false;
  const auto send = [&](std::size_t i, LoadClock::time_point counted_from) {
    sent[i] = counted_from;
    if (!send_frame(askers[i], request, payloads[i])) failed = true;
  };
  for (std::size_t i = 0; i < clients; ++i) {
    if (paced) {
      waiting.emplace(due(i, 0), i);
    } else {
      send(i, LoadClock::now());
    }
  }
  char chunk[65536];
  epoll_event ready[256];
  while (open > 0 && !failed) {
    auto now = LoadClock::now();
    while (!waiting.empty() && waiting.top().first <= now) {
      const auto [at, i] = waiting.top();
      waiting.pop();
      send(i, at);
    }
    if (!waiting.empty()) arm_at(timer, waiting.top().first);
    const int count = ::epoll_wait(poller, ready, 256, 10'000);
    if (count <= 0) break;
    now = LoadClock::now();
    for (int r = 0; r < count && !failed; ++r) {
      if (ready[r].data.u64 == kTimer) {
        std::uint64_t expirations = 0;
        (void)::read(timer, &expirations, sizeof expirations);
        continue;
      }
      const std::size_t i = ready[r].data.u64;
      Peer& reader = readers[i];
      const ssize_t n = ::read(reader.fd, chunk, sizeof chunk);
      if (n <= 0) {
        failed = true;
        break;
      }
      reader.held.append(chunk, static_cast<std::size_t>(n));
      const std::size_t before = reader.counted;
      count_frames(reader, reply);
      // One request is in flight a client: a second answer in one read would be a frame of the
      // type that answers nothing of ours (none is expected), counted with the first.
      if (reader.counted == before || answered[i] == each) continue;
      if (answered[i] >= warm_up) run.micros.push_back(std::chrono::duration<double, std::micro>(now - sent[i]).count());
      ++run.answers;
      if (++answered[i] == each) {
        --open;
        continue;
      }
      if (!paced) {
        send(i, LoadClock::now());
        continue;
      }
      const auto next = due(i, answered[i]);
      if (next <= now) {
        send(i, next);
      } else {
        waiting.emplace(next, i);
      }
    }
  }
  ::close(timer);
  ::close(poller);
  run.seconds = std::chrono::duration<double>(LoadClock::now() - started).count();
  run.complete = open == 0 && !failed;
  return run;
}

}  // namespace korvane::bench_support
