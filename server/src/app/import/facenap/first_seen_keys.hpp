#pragma once
// The first occurrence of each key, for the duplicate checks of the FaceNap readers, found once
// every key is in: each key's 32-bit tag and record index are kept in record order and checked
// at the end, bucket by bucket. A hash table probed as each key comes would cost a cache miss
// per key in a file of hundreds of thousands of them; these passes read and write in order. The keys stay with the caller's
// records; the caller compares them. For this module's readers.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "huge_pages.hpp"

namespace korvane::facenap {

class FirstSeenKeys {
 public:
  struct Duplicate {
    std::uint32_t index = 0;  // the later record
    std::uint32_t first = 0;  // the first record with an equal key
    friend bool operator==(const Duplicate&, const Duplicate&) = default;
  };

  void reserve(std::size_t keys) {
    entries_.reserve(keys);
    os_memory::advise_huge_pages(entries_.data(), entries_.capacity() * sizeof(Entry));
  }

  // Indices come in ascending order.
  void add(std::uint32_t tag, std::uint32_t index) { entries_.push_back(Entry{tag, index}); }

  // Every record whose key equals an earlier record's, in index order, each with the first
  // record of that key (`equal(a, b)` compares two records' keys). The keys are parted by the
  // top bits of their tags into buckets of a few hundred, in record order, and each bucket is
  // checked through a small table that stays in the cache; only records of equal tags are
  // compared, and with the tags of a keyed hash those are few.
  template <class Equal>
  std::vector<Duplicate> duplicates(Equal&& equal) {
    std::vector<Entry> parted = part_by_top_bits();
    std::vector<Duplicate> found;
    std::vector<Entry> table;  // an entry's index plus one; 0 for an empty slot
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
      const std::size_t begin = bucket_starts_[bucket];
      const std::size_t end = bucket_starts_[bucket + 1];
      if (end - begin < 2) continue;
      // At most half the slots in use.
      const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, (end - begin) * 2));
      table.assign(slots, Entry{});
      for (std::size_t at = begin; at < end; ++at) {
        const Entry entry = parted[at];
        for (std::size_t slot = entry.tag & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
          if (table[slot].index == 0) {
            table[slot] = Entry{entry.tag, entry.index + 1};
            break;
          }
          if (table[slot].tag == entry.tag && equal(table[slot].index - 1, entry.index)) {
            found.push_back(Duplicate{entry.index, table[slot].index - 1});
            break;
          }
        }
      }
    }
    std::sort(found.begin(), found.end(), [](const Duplicate& a, const Duplicate& b) { return a.index < b.index; });
    return found;
  }

 private:
  struct Entry {
    std::uint32_t tag = 0;
    std::uint32_t index = 0;
  };

  static constexpr unsigned kBucketBits = 11;
  static constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;

  // The entries in order of the top bits of their tags, in record order within each bucket;
  // `bucket_starts_` tells where each bucket begins.
  std::vector<Entry> part_by_top_bits() {
    const auto bucket_of = [](const Entry& entry) { return entry.tag >> (32 - kBucketBits); };
    bucket_starts_.fill(0);
    for (const Entry& entry : entries_) ++bucket_starts_[bucket_of(entry) + 1];
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) bucket_starts_[bucket + 1] += bucket_starts_[bucket];
    std::array<std::size_t, kBuckets> next{};
    std::copy_n(bucket_starts_.begin(), kBuckets, next.begin());
    std::vector<Entry> parted;
    parted.reserve(entries_.size());
    os_memory::advise_huge_pages(parted.data(), entries_.size() * sizeof(Entry));
    parted.resize(entries_.size());
    for (const Entry& entry : entries_) parted[next[bucket_of(entry)]++] = entry;
    return parted;
  }

  std::array<std::size_t, kBuckets + 1> bucket_starts_{};
  std::vector<Entry> entries_;
};

}  // namespace korvane::facenap
