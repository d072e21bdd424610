#pragma once
// The first occurrence of each key, for the duplicate checks of the FaceNap readers and the
// key lookups of the configuration document: a flat table of hash tags and record indices
// probed in place, so that a file at the size limit, with hundreds of thousands of keys, costs
// one probe per line rather than a node allocation and a kept copy of every key. The keys stay
// with the caller's records; the caller compares them. For this module's readers.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/import/facenap/huge_pages.hpp"

namespace korvane::facenap {

class FirstSeenIndex {
 public:
  void reserve(std::size_t keys) {
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, keys * 2));
    if (slots > slots_.size()) rebuild(slots);
  }

  // Starts fetching the slot where a lookup of this hash begins, for a caller that has other work
  // to do before the lookup.
  void prefetch(std::uint64_t hash) const {
    if (slots_.empty()) return;
    __builtin_prefetch(&slots_[slot_of(hash)]);
  }

  // The index of an earlier record with an equal key (`equal(index)` compares the key with that
  // record's), or none after `index` is kept under this hash.
  template <class Equal>
  std::optional<std::uint32_t> find_or_insert(std::uint64_t hash, std::uint32_t index, Equal&& equal) {
    // At most half the slots in use.
    if ((count_ + 1) * 2 > slots_.size()) rebuild(std::max<std::size_t>(16, slots_.size() * 2));
    const std::size_t mask = slots_.size() - 1;
    const auto tag = tag_of(hash);
    for (std::size_t at = slot_of(hash);; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.entry == 0) {
        slot = Slot{tag, index + 1};
        ++count_;
        return std::nullopt;
      }
      if (slot.tag == tag && equal(slot.entry - 1)) return slot.entry - 1;
    }
  }

  // The index of the record kept under this hash whose key `equal(index)` accepts, or none.
  template <class Equal>
  std::optional<std::uint32_t> find(std::uint64_t hash, Equal&& equal) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    const auto tag = tag_of(hash);
    for (std::size_t at = slot_of(hash);; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.entry == 0) return std::nullopt;
      if (slot.tag == tag && equal(slot.entry - 1)) return slot.entry - 1;
    }
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = 0;  // the caller's record index plus one; 0 for an empty slot
  };

  // 32 bits of the hash both place the slot and tell most unequal keys apart.
  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  std::size_t slot_of(std::uint64_t hash) const { return tag_of(hash) & (slots_.size() - 1); }

  void rebuild(std::size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_ = {};
    slots_.reserve(slots);
    advise_huge_pages(slots_.data(), slots * sizeof(Slot));
    slots_.assign(slots, Slot{});
    const std::size_t mask = slots - 1;
    for (const Slot& slot : old) {
      if (slot.entry == 0) continue;
      std::size_t at = slot.tag & mask;
      while (slots_[at].entry != 0) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace korvane::facenap
