#include "base/security/cryptid_transform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release_watch.hpp"
#include "base/security/cryptid_password_check.hpp"

namespace korvane::security {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(Rc6, PublishedTestVectors) {
  struct Case {
    const char* key;
    const char* plaintext;
    const char* ciphertext;
  };
  const Case cases[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000000",
       "8fc3a53656b1f778c129df4e9848a41e"},
      {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1",
       "524e192f4715c6231f51f6367ea43f18"},
      {"0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe",
       "02132435465768798a9bacbdcedfe0f1", "c8241816f0d7e48920ad16a1674e5d48"},
  };
  for (const Case& c : cases) {
    const Rc6 cipher(bytes_of(c.key));
    Rc6::Block plain{};
    const auto p = bytes_of(c.plaintext);
    std::copy(p.begin(), p.end(), plain.begin());
    const auto out = cipher.encrypt(plain);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), bytes_of(c.ciphertext)) << c.key;
  }
}

TEST(CryptidTransform, LengthFollowsTheCp932Text) {
  auto six = apply_cryptid_transform("abcdef", "key");
  ASSERT_TRUE(six.has_value());
  EXPECT_EQ(six->size(), 8u);
  auto kanji = apply_cryptid_transform("\xE5\xA4\xAA\xE9\x83\x8E", "key");  // 4 CP932 bytes
  ASSERT_TRUE(kanji.has_value());
  EXPECT_EQ(kanji->size(), 8u);
  EXPECT_EQ(kanji->expose().view().substr(6), "==");
  EXPECT_EQ(apply_cryptid_transform("", "key"), std::optional(protocol::SecretBytes("")));
}

TEST(CryptidTransform, CaseAndKeyChangeTheResult) {
  const auto lower = apply_cryptid_transform("alice", "key");
  const auto upper = apply_cryptid_transform("Alice", "key");
  const auto other_key = apply_cryptid_transform("alice", "key2");
  ASSERT_TRUE(lower && upper && other_key);
  EXPECT_NE(*lower, *upper);
  EXPECT_NE(*lower, *other_key);
  EXPECT_EQ(apply_cryptid_transform("alice", "key"), lower);  // deterministic
}

TEST(CryptidTransform, TextsOutsideCp932GiveNone) {
  EXPECT_EQ(apply_cryptid_transform("\xF0\x9F\x98\x80", "key"), std::nullopt);
  EXPECT_EQ(apply_cryptid_transform("alice", "\xF0\x9F\x98\x80"), std::nullopt);
}

// The key text, the text, the cipher output and its Base64 form are secrets: after the transform
// and its result are gone, no block released on the way holds any of them, and the result's
// own buffer is all zero. Texts longer than a string's inline buffer, so that a plain string
// would have put them on the heap.
TEST(CryptidTransform, LeavesNoSecretInReleasedMemory) {
  constexpr std::string_view kText = "a long account name, typed in full";
  constexpr std::string_view kKey = "the operator's CryptID key text";
  const auto reference = apply_cryptid_transform(kText, kKey);
  ASSERT_TRUE(reference.has_value());
  const std::string form(reference->expose().view());
  const auto cipher_bytes = decode_cryptid_base64(form);
  ASSERT_TRUE(cipher_bytes.has_value());

  protocol::test_support::ReleaseWatch watch{kText, kKey, form, *cipher_bytes};
  {
    const auto transformed = apply_cryptid_transform(kText, kKey);
    ASSERT_TRUE(transformed.has_value());
    watch.own(*transformed);
    EXPECT_EQ(transformed->expose(), form);
  }
  EXPECT_EQ(watch.finish(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvane::security
