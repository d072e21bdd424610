#include "session_registry/presence_index.hpp"

#include <algorithm>

namespace korvane::session_registry {
namespace {

// A chunk is split when it grows past twice this.
constexpr std::size_t kChunkEntries = 128;

bool key_less(const PresenceIndex::value_type& entry, std::string_view key) { return entry.first < key; }

}  // namespace

PresenceIndex::const_iterator& PresenceIndex::const_iterator::operator++() {
  if (++position_ == (*chunks_)[chunk_]->size()) {
    ++chunk_;
    position_ = 0;
  }
  return *this;
}

const PresenceRow* PresenceIndex::find(std::string_view key) const {
  // The last chunk whose first key is not above the key.
  auto after = std::upper_bound(chunks_.begin(), chunks_.end(), key,
                                [](std::string_view k, const std::shared_ptr<const Chunk>& chunk) {
                                  return k < chunk->front().first;
                                });
  if (after == chunks_.begin()) return nullptr;
  const auto& chunk = **std::prev(after);
  auto at = std::lower_bound(chunk.begin(), chunk.end(), key, key_less);
  if (at == chunk.end() || at->first != key) return nullptr;
  return &at->second;
}

PresenceIndex PresenceIndex::with_changes(std::vector<IndexChange> changes) const {
  struct Working {
    std::shared_ptr<const Chunk> shared;
    std::shared_ptr<Chunk> owned;  // this pass's own copy, once touched
    const Chunk& read() const { return owned ? *owned : *shared; }
  };
  std::vector<Working> chunks;
  chunks.reserve(chunks_.size() + 1);
  for (const auto& chunk : chunks_) chunks.push_back(Working{chunk, nullptr});
  std::size_t size = size_;

  for (auto& change : changes) {
    std::size_t index = 0;
    if (!chunks.empty()) {
      auto after = std::upper_bound(chunks.begin(), chunks.end(), change.key,
                                    [](const std::string& k, const Working& w) { return k < w.read().front().first; });
      index = after == chunks.begin() ? 0 : static_cast<std::size_t>(std::prev(after) - chunks.begin());
    }
    if (chunks.empty()) {
      if (!change.row) continue;
      chunks.push_back(Working{nullptr, std::make_shared<Chunk>()});
    }
    auto& working = chunks[index];
    const Chunk& current = working.read();
    auto found = std::lower_bound(current.begin(), current.end(), change.key, key_less);
    const bool present = found != current.end() && found->first == change.key;
    if (!change.row && !present) continue;
    if (!working.owned) {
      working.owned = std::make_shared<Chunk>(*working.shared);
      working.shared.reset();
    }
    Chunk& chunk = *working.owned;
    auto at = chunk.begin() + (found - current.begin());
    if (change.row) {
      if (present) {
        at->second = std::move(*change.row);
      } else {
        chunk.insert(at, value_type{std::move(change.key), std::move(*change.row)});
        size += 1;
      }
    } else {
      chunk.erase(at);
      size -= 1;
    }
    if (chunk.empty()) {
      chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(index));
    } else if (chunk.size() > 2 * kChunkEntries) {
      auto upper = std::make_shared<Chunk>(std::make_move_iterator(chunk.begin() + kChunkEntries),
                                           std::make_move_iterator(chunk.end()));
      chunk.resize(kChunkEntries);
      chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(index) + 1, Working{nullptr, std::move(upper)});
    }
  }

  PresenceIndex next;
  next.size_ = size;
  next.chunks_.reserve(chunks.size());
  for (auto& working : chunks) {
    if (working.owned) {
      next.chunks_.push_back(std::move(working.owned));
    } else {
      next.chunks_.push_back(std::move(working.shared));
    }
  }
  return next;
}

}  // namespace korvane::session_registry
