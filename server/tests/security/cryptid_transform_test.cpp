#include "security/cryptid_transform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  EXPECT_EQ(kanji->substr(6), "==");
  EXPECT_EQ(apply_cryptid_transform("", "key"), std::optional<std::string>(""));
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

}  // namespace
}  // namespace korvane::security
