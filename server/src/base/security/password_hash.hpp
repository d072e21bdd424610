#pragma once
// Stored password hashes: Argon2id hashing into a PHC string, the PHC string parser and the
// verification of a candidate password. Pure but costly (each hash or check needs 19 MiB and
// two passes): account stores, login, admin credentials and points call it on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/store_error.hpp"
#include "secret.hpp"

namespace korvane::security {

// The cost of every hash this server makes: Argon2id version 0x13, m=19456 KiB, t=2, p=1,
// 16 random salt bytes and 32 output bytes, no secret and no associated data.
inline constexpr std::uint32_t kArgon2MemoryKib = 19456;
inline constexpr std::uint32_t kArgon2TimeCost = 2;
inline constexpr std::uint32_t kArgon2Lanes = 1;
inline constexpr std::size_t kArgon2SaltBytes = 16;
inline constexpr std::size_t kArgon2OutputBytes = 32;
// Length of the PHC string of such a hash: "$argon2id$v=19$m=19456,t=2,p=1$" + 22 + "$" + 43.
inline constexpr std::size_t kPasswordHashTextLength = 97;

struct PhcParameter {
  std::string name;
  std::string value;

  friend bool operator==(const PhcParameter&, const PhcParameter&) = default;
};

// A string in the PHC format: "$" id ["$v=" version] ["$" name=value{,name=value}]
// ["$" salt ["$" hash]]. The salt and hash stay in their text form; the hash is B64.
struct ParsedPasswordHash {
  std::string text;  // the whole string as parsed
  std::string algorithm;
  std::optional<std::uint32_t> version;
  std::vector<PhcParameter> parameters;
  std::optional<std::string> salt;
  std::optional<std::string> hash;

  friend bool operator==(const ParsedPasswordHash&, const ParsedPasswordHash&) = default;
};

// The PHC syntax only; what the algorithm makes of the fields is checked on verification.
std::optional<ParsedPasswordHash> parse_password_hash(std::string_view text);

// The Argon2 costs of a parsed string: exactly the three parameters "m" (KiB), "t" and "p",
// each once, in any order, as decimal numbers; none otherwise.
struct Argon2Costs {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  friend bool operator==(const Argon2Costs&, const Argon2Costs&) = default;
};
std::optional<Argon2Costs> argon2_costs(const ParsedPasswordHash& parsed);

// Whether the parsed string is a hash as this server makes them: "argon2id", version 19,
// exactly the costs above (in any order), a salt, and a hash of kArgon2OutputBytes bytes. The
// stored password hashes of the settings are accepted only in this form.
bool is_own_argon2id_hash(const ParsedPasswordHash& parsed);

// A fresh salt from the system's secure random source, then the PHC string of the Argon2id
// hash (kPasswordHashTextLength characters). Any failure is PasswordHash.
[[nodiscard]] std::expected<std::string, db::StoreError> hash_password(std::string_view password);
[[nodiscard]] inline std::expected<std::string, db::StoreError> hash_password(
    const protocol::SecretBytes& password) {
  return hash_password(password.expose().view());
}

// A quick first hash for the credentials a server link brings: a link delivers thousands of
// accounts at once, inside its initial-phase deadline, and at the full cost each one takes tens
// of milliseconds of a core. The quick cost gives up no protection, because the sealed link
// credential kept beside the hash already lets whoever holds the database log in as the
// account; the accounts are rehashed at the full cost soon after. Same algorithm, version, salt
// and output sizes as hash_password, only m=64 KiB and t=1, so verify_password_hash checks it
// as it stands (it reads the costs from the string) and is_own_argon2id_hash tells it apart.
inline constexpr std::uint32_t kQuickArgon2MemoryKib = 64;
inline constexpr std::uint32_t kQuickArgon2TimeCost = 1;
[[nodiscard]] std::expected<std::string, db::StoreError> quick_hash_password(std::string_view password);
[[nodiscard]] inline std::expected<std::string, db::StoreError> quick_hash_password(
    const protocol::SecretBytes& password) {
  return quick_hash_password(password.expose().view());
}

// Whether the candidate hashes to the stored output under the algorithm, version, costs and
// salt that the stored string records (argon2i, argon2d or argon2id, version 16 or 19, the
// costs in any order, 10 to 64 output bytes): the hash is computed from the parsed fields and
// compared in constant time, so a string whose parameters are not in the order m, t, p still
// verifies. A stored string that is no PHC string is InvalidStoredAccount; any other failure,
// another algorithm included, is false.
[[nodiscard]] std::expected<bool, db::StoreError> verify_password_hash(std::string_view stored,
                                                         std::string_view candidate);
[[nodiscard]] inline std::expected<bool, db::StoreError> verify_password_hash(
    std::string_view stored, const protocol::SecretBytes& candidate) {
  return verify_password_hash(stored, candidate.expose().view());
}

}  // namespace korvane::security
