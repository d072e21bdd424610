#pragma once
// SipHash-1-3 under a random key, for the readers' duplicate checks of names that a file's
// writer chose: without the key nobody can write names whose hashes all meet, which would make
// a check that compares the names of meeting hashes take time quadratic in the file. Inline:
// a users file at the size limit hashes hundreds of thousands of short names. For this module's
// readers.

#include <array>
#include <cstdint>
#include <string_view>

#include "sip_hash.hpp"

namespace korvane::facenap {

class KeyedHash {
 public:
  // A fresh key from OpenSSL's generator, or from the system's random device should that fail.
  KeyedHash();
  explicit KeyedHash(const std::array<std::uint64_t, 2>& key) : key_(key) {}

  [[gnu::always_inline]] std::uint64_t operator()(std::string_view text) const {
    auto state = protocol::SipHashState::keyed(key_);
    state.absorb_text<1>(text);
    state.v2 ^= 0xFF;
    return state.squeeze<3>();
  }

 private:
  std::array<std::uint64_t, 2> key_;
};

}  // namespace korvane::facenap
