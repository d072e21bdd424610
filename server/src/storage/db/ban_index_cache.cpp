#include "storage/db/ban_index_cache.hpp"

namespace korvane::db {

void BanIndexCache::note_change() { generation_.fetch_add(1, std::memory_order_acq_rel); }

std::shared_ptr<const bans::BanIndex> BanIndexCache::held_if_current(
    std::uint64_t generation) const {
  std::lock_guard lock(held_mutex_);
  if (held_ && held_generation_ == generation) return held_;
  return nullptr;
}

std::expected<std::shared_ptr<const bans::BanIndex>, StoreError> BanIndexCache::current(
    const Build& build) {
  if (auto held = held_if_current(generation())) return held;
  std::lock_guard building(build_mutex_);
  // The generation is read before the rows: a change that commits while they are read bumps it
  // again, so an index that may have missed the change is never taken for current.
  const std::uint64_t generation = this->generation();
  if (auto held = held_if_current(generation)) return held;
  auto built = build();
  if (!built) return built;
  std::lock_guard lock(held_mutex_);
  held_ = *built;
  held_generation_ = generation;
  return built;
}

}  // namespace korvane::db
