#include "storage/db/random_uuid.hpp"

#include <openssl/rand.h>

namespace korvane::db {

std::expected<RowId, StoreError> random_uuid_v4() {
  RowId id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
    return std::unexpected(StoreError(StoreErrorKind::Encryption));
  }
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
  return id;
}

}  // namespace korvane::db
