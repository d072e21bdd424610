#pragma once
// The links' first state after a start: until every configured link has brought its peer's
// state once, or a bound has passed, a channel that does not exist here may still exist
// elsewhere in the network. A local join that would create a channel waits for it first, so
// that the channel comes with the network's topic, modes and lists instead of being made afresh
// (and, sent to the peers, replacing theirs). Shared by the link sessions, which note each peer
// committed, and the join; a server without links never waits.

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::runtime_bootstrap {

class LinkStartSettling {
 public:
  using Clock = std::chrono::steady_clock;

  LinkStartSettling();

  // The links to wait for (their link names: "[host]:port"), until `until` at the latest; settled at once when
  // there are none.
  void await_links(const std::vector<std::string>& link_names, Clock::time_point until);
  // A link's peer state was committed.
  void note_synchronized(std::string_view link_name);
  bool settled() const;
  // Until settled, or the bound passes.
  rt::Awaitable<void> wait_settled() const;

 private:
  struct Awaited {
    std::set<std::string, std::less<>> links;  // ASCII lower case
    Clock::time_point until{};
  };
  explicit LinkStartSettling(std::pair<rt::watch::Sender<bool>, rt::watch::Receiver<bool>> channel);

  mutable rt::Mutex<Awaited> awaited_;
  rt::watch::Sender<bool> open_;
  rt::watch::Receiver<bool> opened_;
};

}  // namespace korvane::runtime_bootstrap
