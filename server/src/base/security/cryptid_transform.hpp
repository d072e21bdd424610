#pragma once
// FaceNap's CryptID form of a text under a key text: RC6 (20 rounds, key = SHA-1 of the key
// text) in 8-bit cipher feedback over the text's CP932 bytes, written as padded Base64. It must
// give exactly FaceNap's result. Pure; the CryptID password check and the import use it. The
// key text, the text and the form are secrets (the form of a name is a password): every buffer
// that holds them or is derived from them is a SecretBytes or is wiped before it is let go.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "secret.hpp"

namespace korvane::security {

// RC6 with 32-bit words and 20 rounds: the 44 round keys expanded from a key of any length,
// and the encryption of one 16-byte block (registers loaded and stored little-endian).
class Rc6 {
 public:
  static constexpr std::size_t kBlockBytes = 16;
  using Block = std::array<std::uint8_t, kBlockBytes>;

  explicit Rc6(std::span<const std::uint8_t> key);
  // The round keys are wiped.
  ~Rc6();
  Rc6(const Rc6&) = delete;
  Rc6& operator=(const Rc6&) = delete;

  Block encrypt(const Block& plaintext) const;

 private:
  static constexpr int kRounds = 20;
  std::array<std::uint32_t, 2 * kRounds + 4> round_keys_{};
};

// The CryptID form of `text` under `key_text`; none when either cannot be encoded in CP932.
// The output is as long as the text's CP932 bytes before Base64 (an empty text gives "").
std::optional<protocol::SecretBytes> apply_cryptid_transform(std::string_view text,
                                                             std::string_view key_text);

}  // namespace korvane::security
