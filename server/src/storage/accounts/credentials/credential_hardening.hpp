#pragma once
// The hardening of quick password hashes: an account whose link credential is in SlavaNap form
// and whose hash is not in this server's own form (the quick first hash a server link's
// account list gets) is rehashed at the full cost from its sealed credential. Blocking; a
// periodic task runs one batch at a time on the blocking pool. The hashing happens outside any
// transaction; only the short write of a batch holds the auth revision clock and the write lock.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/accounts/account_records.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::accounts {

// How many accounts one batch of the periodic task takes at most: about two seconds of one
// core at the full cost.
inline constexpr std::size_t kCredentialHardeningBatch = 64;

// One account's new full-cost hash, with the hash it replaces.
struct HardenedHash {
  AccountId id{};
  std::string read_hash;
  std::string full_hash;
};

struct CredentialHardening {
  std::size_t picked = 0;  // accounts the batch read
  std::vector<HardenedHash> hashes;
  // Where the next batch goes on (by id); none once the scan reached the last such account.
  std::optional<AccountId> resume_after;
};

// Up to `limit` accounts after `after` (by id; none starts at the first) whose link credential
// is "slavanap_encoded" and whose hash is not in this server's own form, each hashed at the full
// cost from its opened sealed credential. An account whose sealed credential does not open is
// passed over. `stopped`, asked before each hash, ends the batch early with nothing hashed.
[[nodiscard]] std::expected<CredentialHardening, db::StoreError> hash_link_credentials_at_full_cost(
    const db::MainDatabase& database, const std::optional<AccountId>& after, std::size_t limit,
    const std::function<bool()>& stopped = {});

// One short write: each new hash replaces the account's only while it still holds the hash that
// was read, so a password set or a link record stored meanwhile is never overwritten. The number
// of accounts rewritten.
[[nodiscard]] std::expected<std::size_t, db::StoreError> store_hardened_hashes(
    const db::MainDatabase& database, const std::vector<HardenedHash>& hashes);

}  // namespace korvane::accounts
