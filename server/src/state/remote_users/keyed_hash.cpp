#include "state/remote_users/keyed_hash.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "sip_hash.hpp"

namespace korvane::remote_user_directory {

namespace {

std::uint64_t load_little_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

// SipHash-1-3 with a 64-bit result: one compression round a word, three at the end. Computed
// here rather than through the library's MAC object, whose set-up for every short name cost
// several times the hash itself.
std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::string_view text) {
  auto state = protocol::SipHashState::keyed({k0, k1});
  state.absorb_text<1>(text);
  state.v2 ^= 0xff;
  return state.squeeze<3>();
}

}  // namespace

struct KeyedStringHash::State {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  ~State() {
    OPENSSL_cleanse(&k0, sizeof k0);
    OPENSSL_cleanse(&k1, sizeof k1);
  }
};

KeyedStringHash::KeyedStringHash() {
  std::array<unsigned char, 16> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return;
  *this = KeyedStringHash(key);
  OPENSSL_cleanse(key.data(), key.size());
}

KeyedStringHash::KeyedStringHash(const std::array<unsigned char, 16>& key) : state_(std::make_shared<State>()) {
  state_->k0 = load_little_endian(key.data(), 8);
  state_->k1 = load_little_endian(key.data() + 8, 8);
}

std::size_t KeyedStringHash::operator()(std::string_view text) const {
  if (!state_) return std::hash<std::string_view>{}(text);
  return static_cast<std::size_t>(siphash_1_3(state_->k0, state_->k1, text));
}

}  // namespace korvane::remote_user_directory
