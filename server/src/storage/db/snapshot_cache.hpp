#pragma once
// A value derived from some tables of the main database and kept in memory, shared by every copy
// of a MainDatabase handle: a generation counter that each committed change of those tables
// bumps (note_change), and the value built at the generation it was read at. A caller on the
// blocking pool asks for the current value (built when the held one is stale); a caller that
// must not block peeks, and goes to the store when the held value is stale.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

#include "storage/db/store_error.hpp"

namespace korvane::db {

template <class Value>
class SnapshotCache {
 public:
  // Reads the rows (on whatever connection the caller uses) and builds the value from them.
  using Build = std::function<std::expected<std::shared_ptr<const Value>, StoreError>()>;

  // Every value built before this call is stale. Called after a change has committed (and may be
  // called before as well: a value built in between is then stale too).
  void note_change() { generation_.fetch_add(1, std::memory_order_acq_rel); }
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // The held value when it is current; null when it is stale or none was built. Never blocks
  // on a build.
  std::shared_ptr<const Value> peek() const { return held_if_current(generation()); }

  // The value of the current generation; builds it with `build` when the held one is stale.
  // One build runs at a time; a failed build is returned and nothing is kept.
  [[nodiscard]] std::expected<std::shared_ptr<const Value>, StoreError> current(const Build& build) {
    if (auto held = held_if_current(generation())) return held;
    std::lock_guard building(build_mutex_);
    // The generation is read before the rows: a change that commits while they are read bumps
    // it again, so a value that may have missed the change is never taken for current.
    const std::uint64_t generation = this->generation();
    if (auto held = held_if_current(generation)) return held;
    auto built = build();
    if (!built) return built;
    std::lock_guard lock(held_mutex_);
    held_ = *built;
    held_generation_ = generation;
    return built;
  }

 private:
  std::shared_ptr<const Value> held_if_current(std::uint64_t generation) const {
    std::lock_guard lock(held_mutex_);
    if (held_ && held_generation_ == generation) return held_;
    return nullptr;
  }

  std::atomic<std::uint64_t> generation_{0};
  // Lock order: build_mutex_ before held_mutex_.
  std::mutex build_mutex_;         // one build at a time
  mutable std::mutex held_mutex_;  // guards the two members below
  std::shared_ptr<const Value> held_;
  std::uint64_t held_generation_ = 0;
};

}  // namespace korvane::db
