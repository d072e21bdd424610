// Sealing and opening under the application key: layout, fresh nonces, and refusal of any
// altered, truncated or foreign value.

#include "base/security/sealed_value.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace korvane::security {
namespace {

ApplicationKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, kApplicationKeyBytes> bytes{};
  bytes.fill(fill);
  return std::move(*ApplicationKey::from_bytes(bytes));
}

TEST(SealedValue, RoundTripsAndHasTheStoredLayout) {
  const ApplicationKey key = key_of(7);
  for (const std::string& plaintext : {std::string(), std::string("p"), std::string(1000, 'x'),
                                      std::string("\0\xff\x80 binary", 10)}) {
    SCOPED_TRACE(plaintext.size());
    auto sealed = seal_with_application_key(key, plaintext);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->bytes().size(), plaintext.size() + 28);
    auto opened = open_with_application_key(key, *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->expose().view(), plaintext);
  }
}

TEST(SealedValue, EverySealingDrawsAFreshNonce) {
  const ApplicationKey key = key_of(1);
  auto first = seal_with_application_key(key, "secret");
  auto second = seal_with_application_key(key, "secret");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->bytes(), second->bytes());
  EXPECT_NE(db::Blob(first->bytes().begin(), first->bytes().begin() + 12),
            db::Blob(second->bytes().begin(), second->bytes().begin() + 12));
  EXPECT_EQ(open_with_application_key(key, *first)->expose().view(), "secret");
  EXPECT_EQ(open_with_application_key(key, *second)->expose().view(), "secret");
}

TEST(SealedValue, AnyFlippedBitIsRefused) {
  const ApplicationKey key = key_of(3);
  const db::Blob sealed = seal_with_application_key(key, "link password")->bytes();
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    db::Blob altered = sealed;
    altered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto opened = open_with_application_key(key, std::span<const std::uint8_t>(altered));
    ASSERT_FALSE(opened.has_value()) << "bit " << bit;
    EXPECT_EQ(opened.error().kind(), db::StoreErrorKind::InvalidCiphertext);
  }
}

TEST(SealedValue, ShortForeignOrExtendedValuesAreRefused) {
  const ApplicationKey key = key_of(3);
  const db::Blob sealed = seal_with_application_key(key, "abc")->bytes();
  struct Case {
    const char* name;
    db::Blob bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"11 bytes", db::Blob(sealed.begin(), sealed.begin() + 11)},
      {"12 bytes", db::Blob(sealed.begin(), sealed.begin() + 12)},
      {"27 bytes", db::Blob(sealed.begin(), sealed.begin() + 27)},
      {"one byte cut", db::Blob(sealed.begin(), sealed.end() - 1)},
      {"one byte added",
       [&] {
         db::Blob longer = sealed;
         longer.push_back(0);
         return longer;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_with_application_key(key, std::span<const std::uint8_t>(c.bytes));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), db::StoreErrorKind::InvalidCiphertext);
  }
  auto foreign = open_with_application_key(key_of(4), std::span<const std::uint8_t>(sealed));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().kind(), db::StoreErrorKind::InvalidCiphertext);
}

TEST(SealedValue, OpensAValueSealedByTheStandardCipher) {
  // AES-256-GCM test vector (NIST GCM test case 15, without associated data).
  const auto hex = [](std::string_view text) {
    db::Blob out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
      out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
  };
  const db::Blob key_bytes =
      hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const db::Blob sealed = [&] {
    db::Blob all = hex("cafebabefacedbaddecaf888");
    const db::Blob ciphertext =
        hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
            "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad");
    const db::Blob tag = hex("b094dac5d93471bdec1a502270e3cc6c");
    all.insert(all.end(), ciphertext.begin(), ciphertext.end());
    all.insert(all.end(), tag.begin(), tag.end());
    return all;
  }();
  auto key = ApplicationKey::from_bytes(key_bytes);
  ASSERT_TRUE(key.has_value());
  auto opened = open_with_application_key(*key, std::span<const std::uint8_t>(sealed));
  ASSERT_TRUE(opened.has_value());
  const db::Blob expected =
      hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
  EXPECT_EQ(opened->expose().view(),
            std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()));
}

TEST(ApplicationKey, OnlyThirtyTwoBytesMakeAKey) {
  EXPECT_FALSE(ApplicationKey::from_bytes(db::Blob(31, 1)).has_value());
  EXPECT_FALSE(ApplicationKey::from_bytes(db::Blob(33, 1)).has_value());
  auto key = ApplicationKey::from_bytes(db::Blob(32, 1));
  ASSERT_TRUE(key.has_value());
  ApplicationKey moved = std::move(*key);
  EXPECT_EQ(moved.expose()[0], 1);
  EXPECT_EQ(key->expose()[0], 0);  // the moved-from copy was wiped
}

TEST(SecretsEqual, ComparesWholeValues) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true}, {"abc", "abc", true}, {"abc", "abd", false},
      {"abc", "ab", false}, {"", "a", false}, {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(secrets_equal(c.a, c.b), c.equal) << c.a << "|" << c.b;
}

}  // namespace
}  // namespace korvane::security
