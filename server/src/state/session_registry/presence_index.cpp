#include "state/session_registry/presence_index.hpp"

#include <algorithm>

namespace korvane::session_registry {
namespace {

// A chunk is split when it grows past twice this.
constexpr std::size_t kChunkEntries = 64;

using Entry = std::shared_ptr<const PresenceIndex::value_type>;

bool key_less(const Entry& entry, std::string_view key) { return entry->first < key; }

// The chunk a key belongs in: the last one whose first key is not above it (0 when none is).
template <class Chunks>
std::size_t chunk_for(const Chunks& chunks, std::string_view key) {
  if (chunks.size() <= 1) return 0;  // a lone chunk may be the empty one a pass just made
  auto after = std::upper_bound(chunks.begin(), chunks.end(), key,
                                [](std::string_view k, const auto& chunk) { return k < chunk->front()->first; });
  return after == chunks.begin() ? 0 : static_cast<std::size_t>(std::prev(after) - chunks.begin());
}

}  // namespace

PresenceIndex::const_iterator& PresenceIndex::const_iterator::operator++() {
  if (++position_ == (*chunks_)[chunk_]->size()) {
    ++chunk_;
    position_ = 0;
  }
  return *this;
}

const PresenceRow* PresenceIndex::find(std::string_view key) const {
  if (chunks_.empty()) return nullptr;
  const auto& chunk = *chunks_[chunk_for(chunks_, key)];
  auto at = std::lower_bound(chunk.begin(), chunk.end(), key, key_less);
  if (at == chunk.end() || (*at)->first != key) return nullptr;
  return &(*at)->second;
}

PresenceIndex PresenceIndex::with_changes(std::vector<IndexChange> changes) const {
  PresenceIndex next = *this;
  // Chunks copied in this pass, which may be changed in place (the others are shared).
  std::vector<const Chunk*> owned;
  auto is_owned = [&](const Chunk* chunk) { return std::find(owned.begin(), owned.end(), chunk) != owned.end(); };

  for (auto& change : changes) {
    if (next.chunks_.empty()) {
      if (!change.row) continue;
      auto chunk = std::make_shared<Chunk>();
      owned.push_back(chunk.get());
      next.chunks_.push_back(std::move(chunk));
    }
    const std::size_t index = chunk_for(next.chunks_, change.key);
    const Chunk& current = *next.chunks_[index];
    auto found = std::lower_bound(current.begin(), current.end(), change.key, key_less);
    const bool present = found != current.end() && (*found)->first == change.key;
    if (!change.row && !present) continue;
    const auto offset = found - current.begin();
    if (!is_owned(&current)) {
      auto copy = std::make_shared<Chunk>(current);
      owned.push_back(copy.get());
      next.chunks_[index] = std::move(copy);
    }
    // Owned chunks are only ever reached through next.chunks_, so the const is ours to drop.
    Chunk& chunk = const_cast<Chunk&>(*next.chunks_[index]);
    auto at = chunk.begin() + offset;
    if (change.row) {
      auto entry = std::make_shared<const value_type>(std::move(change.key), std::move(*change.row));
      if (present) {
        *at = std::move(entry);
      } else {
        chunk.insert(at, std::move(entry));
        next.size_ += 1;
      }
    } else {
      chunk.erase(at);
      next.size_ -= 1;
    }
    if (chunk.empty()) {
      next.chunks_.erase(next.chunks_.begin() + static_cast<std::ptrdiff_t>(index));
    } else if (chunk.size() > 2 * kChunkEntries) {
      auto upper = std::make_shared<Chunk>(chunk.begin() + kChunkEntries, chunk.end());
      chunk.resize(kChunkEntries);
      owned.push_back(upper.get());
      next.chunks_.insert(next.chunks_.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(upper));
    }
  }
  return next;
}

}  // namespace korvane::session_registry
