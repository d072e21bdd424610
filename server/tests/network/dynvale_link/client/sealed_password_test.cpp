// The device key pair and the sealed password: an envelope made by the service's steps (through
// OpenSSL's own HKDF) opens to its password; every broken envelope gives the first failure in
// the checking order.

#include "network/dynvale_link/client/sealed_password.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base64.hpp"
#include "fakes/dynvale_sealer.hpp"

namespace korvane::dynvale_client {
namespace {

using test_helpers::base64url;
using test_helpers::seal_for_device;

constexpr std::string_view kRegistration = "reg-42";

class SealedPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = generate_device_key_pair();
    ASSERT_TRUE(pair);
    keys = std::move(*pair);
  }
  SealedPassword envelope_of(std::string_view password, std::string_view id = kRegistration) const {
    const auto sealed = seal_for_device(keys.public_key, password, id, kSealedPasswordLabel);
    return SealedPassword{sealed.alg, sealed.ephemeral_public_key, sealed.nonce, sealed.ciphertext};
  }
  DeviceKeyPair keys;
};

TEST_F(SealedPasswordTest, KeyPairIsThirtyTwoBytesWithA43CharacterPublicKey) {
  EXPECT_EQ(keys.private_key.size(), 32u);
  ASSERT_EQ(keys.public_key.size(), 32u);
  EXPECT_EQ(encoding::encode_base64url(keys.public_key).size(), 43u);
  EXPECT_EQ(x25519_public_key(keys.private_key), keys.public_key);
  auto other = generate_device_key_pair();
  ASSERT_TRUE(other);
  EXPECT_NE(other->public_key, keys.public_key);
}

TEST_F(SealedPasswordTest, EnvelopeOfTheServiceOpens) {
  const auto opened = open_sealed_password(keys.private_key, envelope_of("chosen-Pa55word"), kRegistration);
  ASSERT_TRUE(opened) << sealing_error_name(opened.error());
  EXPECT_EQ(opened->expose().view(), "chosen-Pa55word");
  // Padded and unpadded ciphertexts open alike.
  SealedPassword padded = envelope_of("pw");
  while (padded.ciphertext.size() % 4 != 0) padded.ciphertext.push_back('=');
  EXPECT_EQ(open_sealed_password(keys.private_key, padded, kRegistration)->expose().view(), "pw");
}

TEST_F(SealedPasswordTest, FailuresComeInTheirCheckingOrder) {
  const SealedPassword good = envelope_of("chosen-Pa55word");
  const std::string zero_key = base64url(std::string(32, '\0'));
  const auto flip_last = [](std::string text) {
    std::string raw = *encoding::decode_base64url(text);
    raw[raw.size() / 2] = static_cast<char>(raw[raw.size() / 2] ^ 0x10);
    return base64url(raw);
  };
  struct Case {
    const char* name;
    std::function<void(SealedPassword&)> change;
    std::string associated_data;
    SealingError error;
  };
  const Case cases[] = {
      {"AES-128 label", [](SealedPassword& e) { e.alg = "X25519-HKDF-SHA256-AES128GCM"; }, "reg-42",
       SealingError::Algorithm},
      {"label in lower case", [](SealedPassword& e) { e.alg = "x25519-hkdf-sha256-aes256gcm"; }, "reg-42",
       SealingError::Algorithm},
      {"label and key both wrong", [](SealedPassword& e) { e.alg = "none"; e.ephemeral_public_key = "x"; }, "reg-42",
       SealingError::Algorithm},
      {"ephemeral key padded", [](SealedPassword& e) { e.ephemeral_public_key += "="; }, "reg-42",
       SealingError::Encoding},
      {"ephemeral key of 31 bytes", [](SealedPassword& e) { e.ephemeral_public_key = base64url(std::string(31, 'k')); },
       "reg-42", SealingError::Encoding},
      {"nonce of 15 characters", [](SealedPassword& e) { e.nonce.pop_back(); }, "reg-42", SealingError::Encoding},
      {"nonce of 16 bytes", [](SealedPassword& e) { e.nonce = base64url(std::string(16, 'n')); }, "reg-42",
       SealingError::Encoding},
      {"ciphertext not Base64", [](SealedPassword& e) { e.ciphertext = "***"; }, "reg-42", SealingError::Encoding},
      {"all-zero ephemeral key", [&](SealedPassword& e) { e.ephemeral_public_key = zero_key; }, "reg-42",
       SealingError::WeakKey},
      {"another registration", [](SealedPassword&) {}, "reg-43", SealingError::Decrypt},
      {"a flipped ciphertext bit", [&](SealedPassword& e) { e.ciphertext = flip_last(e.ciphertext); }, "reg-42",
       SealingError::Decrypt},
      {"shorter than the tag", [](SealedPassword& e) { e.ciphertext = base64url("short"); }, "reg-42",
       SealingError::Decrypt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SealedPassword envelope = good;
    c.change(envelope);
    const auto opened = open_sealed_password(keys.private_key, envelope, c.associated_data);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error) << sealing_error_name(opened.error());
  }
  EXPECT_EQ(open_sealed_password(keys.private_key, envelope_of("\xff\xfe"), kRegistration).error(),
            SealingError::NotText);
}

TEST(SealingNamesTest, EveryKindHasItsName) {
  EXPECT_EQ(sealing_error_name(SealingError::Random), "Random");
  EXPECT_EQ(sealing_error_name(SealingError::Algorithm), "Algorithm");
  EXPECT_EQ(sealing_error_name(SealingError::Encoding), "Encoding");
  EXPECT_EQ(sealing_error_name(SealingError::WeakKey), "WeakKey");
  EXPECT_EQ(sealing_error_name(SealingError::Decrypt), "Decrypt");
  EXPECT_EQ(sealing_error_name(SealingError::NotText), "NotText");
}

}  // namespace
}  // namespace korvane::dynvale_client
