#include "base/security/application_secret.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <utility>

#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::security {
namespace {

constexpr std::string_view kSelectApplicationKey =
    "SELECT secret FROM application_secrets WHERE name = ?1";
constexpr std::string_view kInsertApplicationKey =
    "INSERT INTO application_secrets (name, secret, created_at) VALUES (?1, ?2, unixepoch())";

// Zeroes a copy of the key bytes read from the database, whatever happens to it afterwards.
class CleansedBlob {
 public:
  explicit CleansedBlob(db::Blob bytes) : bytes_(std::move(bytes)) {}
  CleansedBlob(const CleansedBlob&) = delete;
  CleansedBlob& operator=(const CleansedBlob&) = delete;
  ~CleansedBlob() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  const db::Blob& bytes() const { return bytes_; }

 private:
  db::Blob bytes_;
};

[[nodiscard]] std::expected<std::optional<db::Blob>, db::StoreError> select_stored_key(
    db::Connection& connection) {
  return db::absent_when_no_row(
      db::query_single_row(connection, kSelectApplicationKey, {kApplicationKeyName},
                           [](const db::Row& row) { return row.blob(0); }));
}

[[nodiscard]] std::expected<ApplicationKey, db::StoreError> key_from_stored(db::Blob stored) {
  const CleansedBlob held(std::move(stored));
  auto key = ApplicationKey::from_bytes(held.bytes());
  if (!key) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredSecret));
  return std::move(*key);
}

// Steps 3 to 5: look again under the write lock, insert fresh bytes when still absent.
[[nodiscard]] std::expected<ApplicationKey, db::StoreError> create_inside_transaction(
    db::Connection& connection) {
  auto stored = select_stored_key(connection);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    if (auto committed = db::execute_batch(connection, db::kCommit); !committed) {
      return std::unexpected(db::StoreError(std::move(committed.error())));
    }
    return key_from_stored(std::move(**stored));
  }

  std::array<std::uint8_t, kApplicationKeyBytes> fresh{};
  struct Wipe {
    std::array<std::uint8_t, kApplicationKeyBytes>& bytes;
    ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe{fresh};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::Encryption));
  }
  if (auto inserted = db::execute_statement(connection, kInsertApplicationKey,
                                            {kApplicationKeyName, db::BlobView{fresh}});
      !inserted) {
    return std::unexpected(db::StoreError(std::move(inserted.error())));
  }
  if (auto committed = db::execute_batch(connection, db::kCommit); !committed) {
    return std::unexpected(db::StoreError(std::move(committed.error())));
  }
  return std::move(*ApplicationKey::from_bytes(fresh));
}

}  // namespace

std::optional<ApplicationKey> ApplicationKey::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kApplicationKeyBytes) return std::nullopt;
  ApplicationKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

ApplicationKey::ApplicationKey(ApplicationKey&& other) noexcept : bytes_(other.bytes_) {
  OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
}

ApplicationKey& ApplicationKey::operator=(ApplicationKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

ApplicationKey::~ApplicationKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::expected<ApplicationKey, db::StoreError> load_or_create_application_secret(
    const db::MainDatabase& database) {
  {
    // The key is almost always there: a reader finds it without waiting for the writer.
    auto reader = database.reader();
    if (!reader) return std::unexpected(std::move(reader.error()));
    auto stored = select_stored_key(*reader);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored) return key_from_stored(std::move(**stored));
  }

  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto begun = db::execute_batch(*connection, db::kBeginImmediate); !begun) {
    return std::unexpected(db::StoreError(std::move(begun.error())));
  }
  auto created = create_inside_transaction(*connection);
  if (!created) db::rollback_if_in_transaction(*connection);
  return created;
}

}  // namespace korvane::security
