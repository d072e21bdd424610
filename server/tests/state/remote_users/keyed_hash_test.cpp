#include "state/remote_users/keyed_hash.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace korvane::remote_user_directory {
namespace {

TEST(KeyedStringHashTest, EachTableHasItsOwnKeyAndHashesAlikeWithIt) {
  const KeyedStringHash first;
  const KeyedStringHash second;
  ASSERT_TRUE(first.keyed());
  ASSERT_TRUE(second.keyed());
  const KeyedStringHash copy = first;  // a copy of a table's hash keeps the table's key
  int differing = 0;
  for (std::string_view name : {"alice", "bob", "carol", "dave", "", "\xe3\x81\x82"}) {
    EXPECT_EQ(first(name), first(std::string(name)));
    EXPECT_EQ(first(name), copy(name));
    differing += first(name) != second(name) ? 1 : 0;
  }
  // Two random keys give the same hash for a text only by chance (2^-64 each).
  EXPECT_EQ(differing, 6);
}

// OpenSSL's SipHash-1-3 with a 64-bit result, as a second opinion on the hash computed in place.
std::uint64_t library_siphash_1_3(const std::array<unsigned char, 16>& key, std::string_view text) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac{EVP_MAC_fetch(nullptr, "SIPHASH", nullptr), &EVP_MAC_free};
  if (!mac) return 0;
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context{EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free};
  std::size_t size = 8;
  unsigned int compression_rounds = 1;
  unsigned int finalization_rounds = 3;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compression_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalization_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  if (!context || EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
      EVP_MAC_final(context.get(), out.data(), &written, out.size()) != 1 || written != out.size()) {
    return 0;
  }
  std::uint64_t value = 0;
  std::memcpy(&value, out.data(), out.size());
  return value;
}

// Every length from empty to several words, so each tail length and the word loop are covered.
TEST(KeyedStringHashTest, MatchesTheLibrarysSipHashForEveryTailLength) {
  std::array<unsigned char, 16> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 17 + 3);
  const KeyedStringHash hash(key);
  ASSERT_TRUE(hash.keyed());
  std::string text;
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::uint64_t expected = library_siphash_1_3(key, text);
    ASSERT_NE(expected, 0U) << "the library's SipHash is not available";
    EXPECT_EQ(hash(text), static_cast<std::size_t>(expected)) << "length " << length;
    text.push_back(static_cast<char>(0xA0 + length));
  }
}

}  // namespace
}  // namespace korvane::remote_user_directory
