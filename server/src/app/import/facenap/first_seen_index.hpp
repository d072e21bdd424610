#pragma once
// The first occurrence of each key, for the duplicate checks of the FaceNap readers and the
// key lookups of the configuration document: a flat table of hash tags and record indices
// probed in place, so that a file at the size limit, with hundreds of thousands of keys, costs
// one probe per line rather than a node allocation and a kept copy of every key. The keys stay
// with the caller's records; the caller compares them. For this module's readers.
//
// The slots are grouped by twelve into buckets of one cache line each (a one-byte tag and the
// record's index per slot), and a probe compares the twelve tags of a bucket at once: in a table
// larger than the cache, a lookup then costs one miss, and its branches (a tag matched; the
// bucket has room) go the same way nearly every time, so that the processor can run ahead into
// the next lookups while the miss is outstanding. The table is kept at most seven eighths full:
// the smaller it is, the more of it the cache holds (3 MiB for 500,000 keys), and a bucket that
// fills spills into the next line.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "huge_pages.hpp"

namespace korvane::facenap {

class FirstSeenIndex {
 public:
  void reserve(std::size_t keys) {
    const std::size_t buckets = std::max<std::size_t>(2, keys * 8 / 7 / kSlotsPerBucket + 1);
    if (buckets > buckets_.size()) rebuild(buckets);
    if (keys > placements_.size()) {
      placements_.reserve(keys);
      os_memory::advise_huge_pages(placements_.data(), keys * sizeof(std::uint32_t));
      placements_.resize(keys);
    }
  }

  // Starts fetching the bucket where a lookup of this hash begins, for a caller that has other
  // work to do before the lookup.
  void prefetch(std::uint64_t hash) const {
    if (buckets_.empty()) return;
    __builtin_prefetch(&buckets_[bucket_of(placement_of(hash))]);
  }

  // The index of an earlier record with an equal key (`equal(index)` compares the key with that
  // record's), or none after `index` is kept under this hash.
  template <class Equal>
  std::optional<std::uint32_t> find_or_insert(std::uint64_t hash, std::uint32_t index, Equal&& equal) {
    // At most seven eighths of the slots in use.
    if ((count_ + 1) * 8 > buckets_.size() * kSlotsPerBucket * 7) rebuild(std::max<std::size_t>(2, buckets_.size() * 2));
    const std::uint8_t tag = tag_of(hash);
    const std::uint32_t placement = placement_of(hash);
    for (std::size_t at = bucket_of(placement);; at = at + 1 == buckets_.size() ? 0 : at + 1) {
      Bucket& bucket = buckets_[at];
      const Probe probe = probe_bucket(bucket, tag);
      for (unsigned matches = probe.matches; matches != 0; matches &= matches - 1) {
        const std::uint32_t entry = bucket.entries[std::countr_zero(matches)];
        if (equal(entry)) return entry;
      }
      if (probe.empty != 0) {
        const auto slot = static_cast<std::size_t>(std::countr_zero(probe.empty));
        bucket.tags[slot] = tag;
        bucket.entries[slot] = index;
        if (index >= placements_.size()) placements_.resize(std::size_t{index} + 1);
        placements_[index] = placement;
        ++count_;
        return std::nullopt;
      }
    }
  }

  // The index of the record kept under this hash whose key `equal(index)` accepts, or none.
  template <class Equal>
  std::optional<std::uint32_t> find(std::uint64_t hash, Equal&& equal) const {
    if (buckets_.empty()) return std::nullopt;
    const std::uint8_t tag = tag_of(hash);
    for (std::size_t at = bucket_of(placement_of(hash));; at = at + 1 == buckets_.size() ? 0 : at + 1) {
      const Bucket& bucket = buckets_[at];
      const Probe probe = probe_bucket(bucket, tag);
      for (unsigned matches = probe.matches; matches != 0; matches &= matches - 1) {
        const std::uint32_t entry = bucket.entries[std::countr_zero(matches)];
        if (equal(entry)) return entry;
      }
      // Keys are never removed: a key kept in a later bucket found this one full.
      if (probe.empty != 0) return std::nullopt;
    }
  }

 private:
  static constexpr std::size_t kSlotsPerBucket = 12;

  // Twelve slots: a one-byte tag each (0 for an empty slot), then the records' indices.
  struct alignas(64) Bucket {
    std::uint8_t tags[16] = {};  // the last four unused
    std::uint32_t entries[kSlotsPerBucket] = {};
  };
  static_assert(sizeof(Bucket) == 64);

  // Bit i: slot i holds the tag; slot i is empty.
  struct Probe {
    unsigned matches = 0;
    unsigned empty = 0;
  };

  static Probe probe_bucket(const Bucket& bucket, std::uint8_t tag) {
    constexpr unsigned kSlots = (1u << kSlotsPerBucket) - 1;
    Probe probe;
#if defined(__SSE2__)
    const __m128i tags = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket.tags));
    probe.matches = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(tags, _mm_set1_epi8(static_cast<char>(tag))))) & kSlots;
    probe.empty = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(tags, _mm_setzero_si128()))) & kSlots;
#else
    for (std::size_t slot = 0; slot < kSlotsPerBucket; ++slot) {
      probe.matches |= (bucket.tags[slot] == tag ? 1u : 0u) << slot;
      probe.empty |= (bucket.tags[slot] == 0 ? 1u : 0u) << slot;
    }
#endif
    return probe;
  }

  // The top byte of the hash tells most unequal keys in a bucket apart (never 0, which marks an
  // empty slot); its low 32 bits place the bucket, scaled to the bucket count.
  static std::uint8_t tag_of(std::uint64_t hash) { return static_cast<std::uint8_t>(std::max<std::uint64_t>(1, hash >> 56)); }
  static std::uint32_t placement_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }
  std::size_t bucket_of(std::uint32_t placement) const { return bucket_of(placement, buckets_.size()); }
  static std::size_t bucket_of(std::uint32_t placement, std::size_t buckets) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(placement) * buckets) >> 32);
  }

  void rebuild(std::size_t buckets) {
    std::vector<Bucket, os_memory::HugePageAllocator<Bucket>> old = std::move(buckets_);
    buckets_ = {};
    buckets_.assign(buckets, Bucket{});
    for (const Bucket& bucket : old) {
      for (std::size_t from = 0; from < kSlotsPerBucket; ++from) {
        if (bucket.tags[from] == 0) continue;
        const std::uint32_t entry = bucket.entries[from];
        for (std::size_t at = bucket_of(placements_[entry], buckets);; at = at + 1 == buckets ? 0 : at + 1) {
          const unsigned empty = probe_bucket(buckets_[at], 0).empty;
          if (empty == 0) continue;
          const auto slot = static_cast<std::size_t>(std::countr_zero(empty));
          buckets_[at].tags[slot] = bucket.tags[from];
          buckets_[at].entries[slot] = entry;
          break;
        }
      }
    }
  }

  std::vector<Bucket, os_memory::HugePageAllocator<Bucket>> buckets_;
  // The placing bits of each kept record's hash, by its index, for a rebuild; the table itself
  // keeps only the tag.
  std::vector<std::uint32_t> placements_;
  std::size_t count_ = 0;
};

}  // namespace korvane::facenap
