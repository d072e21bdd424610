#pragma once
// The ordered presence index that readers walk without the registry lock: index key -> row,
// ordered by key bytes, immutable once published. It is kept as sorted chunks shared between
// versions, so a publication copies only the chunk list and the chunks its changes touch, not
// the whole index (a login with 100,000 sessions online copies a few hundred pointers).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/session_registry/session_entry.hpp"

namespace korvane::session_registry {

// What a walk over every row for a user listing reads of one row, kept by value in the row's
// chunk: such a walk reads each chunk's cells in one run instead of waiting on memory for each
// row's own allocation. A name longer than the cell holds, the client text and the row's other
// fields are read through `row`.
struct ListingCell {
  static constexpr std::size_t kInlineName = 37;
  const PresenceRow* row = nullptr;
  std::uint64_t shared_files = 0;
  std::array<std::uint8_t, 5> ipv4_field{};
  std::uint8_t level = 0;
  bool cloaked = false;
  bool name_ascii = false;    // the display name is ASCII alone
  bool client_ascii = false;  // the secondary (client) text is ASCII alone
  bool name_inline = false;   // the display name fits `name`
  std::uint8_t name_size = 0;
  char name[kInlineName]{};

  // The display name, from the cell when it fits, else from the row.
  std::string_view display_name() const {
    return name_inline ? std::string_view(name, name_size) : std::string_view(row->display_name);
  }
};
static_assert(sizeof(ListingCell) == 64, "a cell is one cache line");

class PresenceIndex {
 public:
  using value_type = std::pair<std::string, PresenceRow>;
  // Rows are shared too, so copying a touched chunk copies pointers and cells, not texts.
  struct Chunk {
    std::vector<std::shared_ptr<const value_type>> rows;
    std::vector<ListingCell> cells;  // one per row, in the same order
  };

  class const_iterator {
   public:
    using value_type = PresenceIndex::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = const value_type&;
    using pointer = const value_type*;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return *(*chunks_)[chunk_]->rows[position_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      auto before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.chunk_ == b.chunk_ && a.position_ == b.position_;
    }

   private:
    friend class PresenceIndex;
    const_iterator(const std::vector<std::shared_ptr<const Chunk>>* chunks, std::size_t chunk, std::size_t position)
        : chunks_(chunks), chunk_(chunk), position_(position) {}
    const std::vector<std::shared_ptr<const Chunk>>* chunks_ = nullptr;
    std::size_t chunk_ = 0;
    std::size_t position_ = 0;
  };

  PresenceIndex() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return {&chunks_, 0, 0}; }
  const_iterator end() const { return {&chunks_, chunks_.size(), 0}; }
  // The row under the key, or null.
  const PresenceRow* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Calls `visit(const ListingCell&)` for every row, in key order.
  template <class Visit>
  void for_each_listing_cell(Visit&& visit) const {
    for (const auto& chunk : chunks_) {
      for (const auto& cell : chunk->cells) visit(cell);
    }
  }

  // A new version with the changes applied in order (an upsert replaces, a removal of a missing
  // key is ignored); this version is left as it is and shares its untouched chunks.
  PresenceIndex with_changes(std::vector<IndexChange> changes) const;

 private:
  std::vector<std::shared_ptr<const Chunk>> chunks_;  // none empty, in key order
  std::size_t size_ = 0;
};

}  // namespace korvane::session_registry
