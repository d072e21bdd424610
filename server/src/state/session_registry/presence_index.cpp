#include "state/session_registry/presence_index.hpp"

#include <algorithm>
#include <cstring>

#include "ascii_case.hpp"

namespace korvane::session_registry {
namespace {

// A chunk is split when it grows past twice this.
constexpr std::size_t kChunkEntries = 128;

using Entry = std::shared_ptr<const PresenceIndex::value_type>;

bool key_less(const Entry& entry, std::string_view key) { return entry->first < key; }

// The chunk a key belongs in: the last one whose first key is not above it (0 when none is).
template <class Chunks>
std::size_t chunk_for(const Chunks& chunks, std::string_view key) {
  if (chunks.size() <= 1) return 0;  // a lone chunk may be the empty one a pass just made
  auto after = std::upper_bound(chunks.begin(), chunks.end(), key,
                                [](std::string_view k, const auto& chunk) { return k < chunk->rows.front()->first; });
  return after == chunks.begin() ? 0 : static_cast<std::size_t>(std::prev(after) - chunks.begin());
}

ListingCell cell_of(const PresenceRow& row) {
  ListingCell cell;
  cell.row = &row;
  cell.shared_files = row.stored_share_count;
  cell.ipv4_field = row.ipv4_field;
  cell.level = row.level;
  cell.cloaked = row.cloaked;
  cell.name_ascii = encoding::is_ascii(row.display_name);
  cell.client_ascii = encoding::is_ascii(row.secondary_text);
  cell.name_inline = row.display_name.size() <= ListingCell::kInlineName;
  if (cell.name_inline) {
    cell.name_size = static_cast<std::uint8_t>(row.display_name.size());
    std::memcpy(cell.name, row.display_name.data(), row.display_name.size());
  }
  return cell;
}

// A copy of a chunk that a change is about to touch, with room for the one row an insert adds,
// so that the insert does not move every row and cell again.
std::shared_ptr<PresenceIndex::Chunk> copy_for_change(const PresenceIndex::Chunk& chunk) {
  auto copy = std::make_shared<PresenceIndex::Chunk>();
  copy->rows.reserve(chunk.rows.size() + 1);
  copy->rows.assign(chunk.rows.begin(), chunk.rows.end());
  copy->cells.reserve(chunk.cells.size() + 1);
  copy->cells.assign(chunk.cells.begin(), chunk.cells.end());
  return copy;
}

}  // namespace

PresenceIndex::const_iterator& PresenceIndex::const_iterator::operator++() {
  if (++position_ == (*chunks_)[chunk_]->rows.size()) {
    ++chunk_;
    position_ = 0;
  }
  return *this;
}

const PresenceRow* PresenceIndex::find(std::string_view key) const {
  if (chunks_.empty()) return nullptr;
  const auto& rows = chunks_[chunk_for(chunks_, key)]->rows;
  auto at = std::lower_bound(rows.begin(), rows.end(), key, key_less);
  if (at == rows.end() || (*at)->first != key) return nullptr;
  return &(*at)->second;
}

PresenceIndex PresenceIndex::with_changes(std::vector<IndexChange> changes) const {
  PresenceIndex next = *this;
  // A chunk made or copied in this pass may be changed in place; the others are shared. Every
  // chunk `next` shares is also held by this index, which outlives the pass, so a chunk that
  // `next` holds alone is one this pass made: nothing else can have reached it yet.
  auto is_owned = [&](std::size_t index) { return next.chunks_[index].use_count() == 1; };

  for (auto& change : changes) {
    if (next.chunks_.empty()) {
      if (!change.row) continue;
      next.chunks_.push_back(std::make_shared<Chunk>());
    }
    const std::size_t index = chunk_for(next.chunks_, change.key);
    const Chunk& current = *next.chunks_[index];
    auto found = std::lower_bound(current.rows.begin(), current.rows.end(), change.key, key_less);
    const bool present = found != current.rows.end() && (*found)->first == change.key;
    if (!change.row && !present) continue;
    const auto offset = found - current.rows.begin();
    if (!is_owned(index)) next.chunks_[index] = copy_for_change(current);
    // Owned chunks are only ever reached through next.chunks_, so the const is ours to drop.
    Chunk& chunk = const_cast<Chunk&>(*next.chunks_[index]);
    auto at = chunk.rows.begin() + offset;
    auto cell_at = chunk.cells.begin() + offset;
    if (change.row) {
      auto entry = std::make_shared<const value_type>(std::move(change.key), std::move(*change.row));
      const ListingCell cell = cell_of(entry->second);
      if (present) {
        *at = std::move(entry);
        *cell_at = cell;
      } else {
        chunk.rows.insert(at, std::move(entry));
        chunk.cells.insert(cell_at, cell);
        next.size_ += 1;
      }
    } else {
      chunk.rows.erase(at);
      chunk.cells.erase(cell_at);
      next.size_ -= 1;
    }
    if (chunk.rows.empty()) {
      next.chunks_.erase(next.chunks_.begin() + static_cast<std::ptrdiff_t>(index));
    } else if (chunk.rows.size() > 2 * kChunkEntries) {
      constexpr auto kKept = static_cast<std::ptrdiff_t>(kChunkEntries);
      auto upper = std::make_shared<Chunk>(Chunk{{chunk.rows.begin() + kKept, chunk.rows.end()},
                                                 {chunk.cells.begin() + kKept, chunk.cells.end()}});
      chunk.rows.resize(kChunkEntries);
      chunk.cells.resize(kChunkEntries);
      next.chunks_.insert(next.chunks_.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(upper));
    }
  }
  return next;
}

}  // namespace korvane::session_registry
