#pragma once
// The link credentials the accounts of a link-sync replacement already hold, so that a credential
// that comes back unchanged keeps its stored hash instead of being hashed again. Blocking; read
// by the replacement's preparation on the blocking pool.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

#include "storage/db/main_database.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "base/security/application_secret.hpp"
#include "secret.hpp"

namespace korvane::server_link_persistence {

// The hash and the sealed SlavaNap credential an account holds, read by one statement so that
// the hash is the one of the credential beside it.
struct StoredCredential {
  std::string password_hash;
  db::Blob sealed;
};
// By name key.
using StoredCredentials = std::unordered_map<std::string, StoredCredential>;

// The stored SlavaNap credentials of the given name keys (the keys of `kept`), in one read.
[[nodiscard]] std::expected<StoredCredentials, db::StoreError> read_stored_credentials(
    const db::MainDatabase& database, const std::unordered_map<std::string, std::size_t>& kept);

// The stored hash of the name when its sealed credential opens to exactly the incoming one
// (compared in constant time). Hashing it again would cost every link-up of the same servers
// all its hashes anew, and would put a quick hash in place of one already hardened. A sealed
// value that does not open, or a hash that is no PHC string, gives none.
std::optional<std::string> reusable_hash(const security::ApplicationKey& key,
                                         const StoredCredentials& stored,
                                         const std::string& name_key,
                                         const protocol::SecretBytes& credential);

}  // namespace korvane::server_link_persistence
