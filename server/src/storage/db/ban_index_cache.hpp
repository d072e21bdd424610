#pragma once
// The current ban index (bans::BanIndex) of one main database, shared by every copy of its
// MainDatabase handle: a generation counter that each committed change of the ban tables bumps
// (note_change), and the index built for the generation it was read at. The login ban check asks for the current index;
// any store code that commits a ban change calls note_change after the commit.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

#include "storage/db/store_error.hpp"

namespace korvane::bans {
class BanIndex;
}  // namespace korvane::bans

namespace korvane::db {

class BanIndexCache {
 public:
  // Reads the ban rows (on whatever connection the caller uses) and builds their index.
  using Build = std::function<std::expected<std::shared_ptr<const bans::BanIndex>, StoreError>()>;

  // Every index built before this call is stale. Call it after a ban change has committed.
  void note_change();
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // The index of the current generation; builds it with `build` when the held one is stale.
  // One build runs at a time; a failed build is returned and nothing is kept.
  [[nodiscard]] std::expected<std::shared_ptr<const bans::BanIndex>, StoreError> current(
      const Build& build);

 private:
  std::shared_ptr<const bans::BanIndex> held_if_current(std::uint64_t generation) const;

  std::atomic<std::uint64_t> generation_{0};
  // Lock order: build_mutex_ before held_mutex_.
  std::mutex build_mutex_;  // one build at a time
  mutable std::mutex held_mutex_;  // guards the two members below
  std::shared_ptr<const bans::BanIndex> held_;
  std::uint64_t held_generation_ = 0;
};

}  // namespace korvane::db
