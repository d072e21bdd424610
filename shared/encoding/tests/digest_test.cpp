#include "digest.hpp"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_id.hpp"
#include "hex_text.hpp"

namespace korvane::encoding {
namespace {

TEST(EncodeHexLower, Cases) {
  struct Case {
    std::string bytes;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {std::string("\x00\xff\x10", 3), "00ff10"},
      {"\x0a\xAB\x7F", "0aab7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_hex_lower(c.bytes), c.hex);
  }
}

// Expected values computed independently (Python hashlib).
// Each byte's digits in their place, both forms alike; a text not yet made is empty.
TEST(HyphenatedUuid, DigitsAndHyphensInPlace) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 0x11 + 1);
  constexpr std::string_view kText = "01122334-4556-6778-899a-abbccddeef00";
  EXPECT_EQ(format_hyphenated_uuid(bytes), kText);
  EXPECT_EQ(HyphenatedUuidText(bytes).view(), kText);
  EXPECT_EQ(HyphenatedUuidText().view(), "");
  EXPECT_NE(HyphenatedUuidText(), HyphenatedUuidText(bytes));
}

TEST(HashDigestPair, IsSha256OfLeftThenRight) {
  const Digest zero{};
  EXPECT_EQ(encode_hex_lower(hash_digest_pair(zero, zero)),
            "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b");
  const Digest a = sha256("a");
  const Digest b = sha256("b");
  EXPECT_EQ(encode_hex_lower(a),
            "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
  EXPECT_EQ(encode_hex_lower(hash_digest_pair(a, b)),
            "e5a01fee14e0ed5c48714f22180f25ad8365b53f9779f79dc4a3d7e93963f94a");
  EXPECT_EQ(encode_hex_lower(hash_digest_pair(b, a)),
            "18d79cb747ea174c59f3a3b41768672526d56fecc58360a99d283d0f9b0a3cc0");
}

TEST(DeriveDeviceId, IsHexSha256OfPrefixedIdentity) {
  struct Case {
    std::string identity;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"", "73f7c0188126e0691536c066bd3aa91b2f7b74346748d9bbd1eab9d4f2a3d5db"},
      {"\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x83\xBC",
       "cabc4e630879570116e49b7fc516cd9e3570e9e3e457fa38c1d1faee6445d36a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_device_id(c.identity), c.id) << c.identity;
  }
}

}  // namespace
}  // namespace korvane::encoding
