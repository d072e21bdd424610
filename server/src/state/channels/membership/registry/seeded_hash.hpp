#pragma once
// The seeded string hash of the channel containers that key on outside input, and the seed
// source; kept apart from the registry header so the value types the records hold can use it.
// Defined with the registry's other hashes in channel_registry.cpp.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::channel_membership {

// A hash seed drawn from the random source, for the containers that key on outside input.
std::uint64_t random_hash_seed();

// Hashes with a seed of their own (each container gets a fresh one).
struct SeededStringHash {
  using is_transparent = void;
  std::uint64_t seed = 0;
  std::size_t operator()(std::string_view text) const noexcept;
};

}  // namespace korvane::channel_membership
