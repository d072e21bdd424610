#pragma once
// The first occurrence of each key, for the duplicate checks of the FaceNap readers and the
// key lookups of the configuration document: a flat table of hash tags and record indices
// probed in place, so that a file at the size limit, with hundreds of thousands of keys, costs
// one probe per line rather than a node allocation and a kept copy of every key. The keys stay
// with the caller's records; the caller compares them. For this module's readers.
//
// The slots are grouped by eight into buckets of one cache line each, and a probe compares the
// eight tags of a bucket at once: in a table larger than the cache, a lookup then costs one
// miss, and its branches (a tag matched; the bucket has room) go the same way nearly every time,
// so that the processor can run ahead into the next lookups while the miss is outstanding. The
// buckets are kept at most seven eighths full: the smaller the table, the more of it the cache
// holds, and a bucket that fills spills into the next line, which is fetched with it.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    const std::size_t buckets = std::max<std::size_t>(2, keys * 8 / 7 / kSlotsPerBucket + 1);
    if (buckets > buckets_.size()) rebuild(buckets);
  }

  // Starts fetching the bucket where a lookup of this hash begins, for a caller that has other
  // work to do before the lookup.
  void prefetch(std::uint64_t hash) const {
    if (buckets_.empty()) return;
    __builtin_prefetch(&buckets_[bucket_of(tag_of(hash))]);
  }

  // The index of an earlier record with an equal key (`equal(index)` compares the key with that
  // record's), or none after `index` is kept under this hash.
  template <class Equal>
  std::optional<std::uint32_t> find_or_insert(std::uint64_t hash, std::uint32_t index, Equal&& equal) {
    // At most seven eighths of the slots in use.
    if ((count_ + 1) * 8 > buckets_.size() * kSlotsPerBucket * 7) rebuild(std::max<std::size_t>(2, buckets_.size() * 2));
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t at = bucket_of(tag);; at = at + 1 == buckets_.size() ? 0 : at + 1) {
      Bucket& bucket = buckets_[at];
      const Probe probe = probe_bucket(bucket, tag);
      for (unsigned matches = probe.matches; matches != 0; matches &= matches - 1) {
        const std::uint32_t entry = bucket.slots[std::countr_zero(matches)].entry - 1;
        if (equal(entry)) return entry;
      }
      if (probe.empty != 0) {
        bucket.slots[std::countr_zero(probe.empty)] = Slot{tag, index + 1};
        ++count_;
        return std::nullopt;
      }
    }
  }

  // The index of the record kept under this hash whose key `equal(index)` accepts, or none.
  template <class Equal>
  std::optional<std::uint32_t> find(std::uint64_t hash, Equal&& equal) const {
    if (buckets_.empty()) return std::nullopt;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t at = bucket_of(tag);; at = at + 1 == buckets_.size() ? 0 : at + 1) {
      const Bucket& bucket = buckets_[at];
      const Probe probe = probe_bucket(bucket, tag);
      for (unsigned matches = probe.matches; matches != 0; matches &= matches - 1) {
        const std::uint32_t entry = bucket.slots[std::countr_zero(matches)].entry - 1;
        if (equal(entry)) return entry;
      }
      // Keys are never removed: a key kept in a later bucket found this one full.
      if (probe.empty != 0) return std::nullopt;
    }
  }

 private:
  static constexpr std::size_t kSlotsPerBucket = 8;

  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = 0;  // the caller's record index plus one; 0 for an empty slot
  };

  struct alignas(64) Bucket {
    Slot slots[kSlotsPerBucket];
  };

  // Bit i: slot i holds the tag (and is not empty); slot i is empty.
  struct Probe {
    unsigned matches = 0;
    unsigned empty = 0;
  };

  // Bits 0, 2, 4, ... 14 of `lanes` as bits 0 to 7.
  static unsigned even_bits(unsigned lanes) {
    lanes &= 0x5555u;
    lanes = (lanes | lanes >> 1) & 0x3333u;
    lanes = (lanes | lanes >> 2) & 0x0F0Fu;
    return (lanes | lanes >> 4) & 0x00FFu;
  }

  static Probe probe_bucket(const Bucket& bucket, std::uint32_t tag) {
    Probe probe;
#if defined(__SSE2__)
    // Two slots in each sixteen bytes: lanes tag, entry, tag, entry. The even bits of a 32-bit
    // lane mask are the tags', the odd ones the entries'.
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(tag));
    const __m128i zero = _mm_setzero_si128();
    unsigned equal_lanes = 0;
    unsigned zero_lanes = 0;
    for (std::size_t part = 0; part < kSlotsPerBucket / 2; ++part) {
      const __m128i pair = _mm_load_si128(reinterpret_cast<const __m128i*>(&bucket.slots[part * 2]));
      equal_lanes |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pair, wanted)))) << (part * 4);
      zero_lanes |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pair, zero)))) << (part * 4);
    }
    probe.empty = even_bits(zero_lanes >> 1);
    probe.matches = even_bits(equal_lanes) & ~probe.empty;
#else
    for (std::size_t slot = 0; slot < kSlotsPerBucket; ++slot) {
      const bool empty = bucket.slots[slot].entry == 0;
      probe.empty |= (empty ? 1u : 0u) << slot;
      probe.matches |= (bucket.slots[slot].tag == tag && !empty ? 1u : 0u) << slot;
    }
#endif
    return probe;
  }

  // 32 bits of the hash both place the bucket (by their top bits, scaled to the bucket count)
  // and tell most unequal keys apart.
  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  std::size_t bucket_of(std::uint32_t tag) const { return bucket_of(tag, buckets_.size()); }
  static std::size_t bucket_of(std::uint32_t tag, std::size_t buckets) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(tag) * buckets) >> 32);
  }

  void rebuild(std::size_t buckets) {
    std::vector<Bucket> old = std::move(buckets_);
    buckets_ = {};
    buckets_.reserve(buckets);
    advise_huge_pages(buckets_.data(), buckets * sizeof(Bucket));
    buckets_.assign(buckets, Bucket{});
    for (const Bucket& bucket : old) {
      for (const Slot& slot : bucket.slots) {
        if (slot.entry == 0) continue;
        for (std::size_t at = bucket_of(slot.tag, buckets);; at = at + 1 == buckets ? 0 : at + 1) {
          const unsigned empty = probe_bucket(buckets_[at], slot.tag).empty;
          if (empty == 0) continue;
          buckets_[at].slots[std::countr_zero(empty)] = slot;
          break;
        }
      }
    }
  }

  std::vector<Bucket> buckets_;
  std::size_t count_ = 0;
};

}  // namespace korvane::facenap
