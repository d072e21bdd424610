#include "state/context/link_start_settling.hpp"

#include <utility>

#include "ascii_case.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::runtime_bootstrap {

LinkStartSettling::LinkStartSettling() : LinkStartSettling(rt::watch::channel<bool>(true)) {}

LinkStartSettling::LinkStartSettling(std::pair<rt::watch::Sender<bool>, rt::watch::Receiver<bool>> channel)
    : open_(std::move(channel.first)), opened_(std::move(channel.second)) {}

void LinkStartSettling::await_links(const std::vector<std::string>& link_names, Clock::time_point until) {
  const bool waits = awaited_
                         .with([&](Awaited& awaited) {
                           awaited.links.clear();
                           for (const std::string& name : link_names) {
                             awaited.links.insert(encoding::ascii_lowercase(name));
                           }
                           awaited.until = until;
                           return !awaited.links.empty();
                         })
                         .value_or(false);
  open_.send(!waits);
}

void LinkStartSettling::note_synchronized(std::string_view link_name) {
  const bool last = awaited_
                        .with([&](Awaited& awaited) {
                          const auto found = awaited.links.find(encoding::ascii_lowercase(link_name));
                          if (found == awaited.links.end()) return false;
                          awaited.links.erase(found);
                          return awaited.links.empty();
                        })
                        .value_or(true);
  if (last) open_.send(true);
}

bool LinkStartSettling::settled() const {
  return opened_.borrow() ||
         awaited_.with([](const Awaited& awaited) { return Clock::now() >= awaited.until; }).value_or(true);
}

rt::Awaitable<void> LinkStartSettling::wait_settled() const {
  rt::watch::Receiver<bool> opened = opened_;
  const Clock::time_point until =
      awaited_.with([](const Awaited& awaited) { return awaited.until; }).value_or(Clock::time_point{});
  while (!opened.borrow_and_update()) {
    const auto now = Clock::now();
    if (now >= until) co_return;
    auto changed = co_await rt::timeout(until - now, opened.changed());
    if (!changed || !*changed) co_return;
  }
}

}  // namespace korvane::runtime_bootstrap
