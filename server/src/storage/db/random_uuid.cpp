#include "storage/db/random_uuid.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

namespace korvane::db {
namespace {

// Each call to the secure source costs several microseconds whatever its size (a login draws two
// identifiers), so each thread draws the bytes of a batch of identifiers at once and hands them
// out in turn; a handed-out identifier's bytes are wiped from the batch.
constexpr std::size_t kIdsPerDraw = 32;

struct RandomBatch {
  std::array<std::uint8_t, kIdsPerDraw * sizeof(RowId)> bytes{};
  std::size_t next = kIdsPerDraw;
};

thread_local RandomBatch t_batch;

}  // namespace

std::expected<RowId, StoreError> random_uuid_v4() {
  RandomBatch& batch = t_batch;
  if (batch.next == kIdsPerDraw) {
    if (RAND_bytes(batch.bytes.data(), static_cast<int>(batch.bytes.size())) != 1) {
      return std::unexpected(StoreError(StoreErrorKind::Encryption));
    }
    batch.next = 0;
  }
  std::uint8_t* taken = batch.bytes.data() + batch.next * sizeof(RowId);
  ++batch.next;
  RowId id{};
  std::memcpy(id.data(), taken, id.size());
  OPENSSL_cleanse(taken, sizeof(RowId));
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
  return id;
}

}  // namespace korvane::db
