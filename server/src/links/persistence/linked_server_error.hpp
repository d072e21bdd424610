#pragma once
// LinkedServerError: the error of the linked-server repository and the server-link settings.
// Returned to the link layer, the admin API, legacy variables and the FaceNap import.

#include <cstdint>
#include <optional>
#include <string>

#include "storage/db/store_error.hpp"

namespace korvane::server_link_persistence {

enum class LinkedServerErrorKind : std::uint8_t {
  Storage,
  InvalidInput,
  InvalidStored,
  AlreadyExists,
  NotFound,
  RegisteredAsGuild,
};

class LinkedServerError {
 public:
  LinkedServerError(LinkedServerErrorKind kind) : kind_(kind) {}  // NOLINT
  LinkedServerError(db::StoreError store)  // NOLINT: every store failure is Storage
      : kind_(LinkedServerErrorKind::Storage), store_(std::move(store)) {}

  LinkedServerErrorKind kind() const { return kind_; }
  // Storage's inner error; null for every other variant.
  const db::StoreError* store_error() const { return store_ ? &*store_ : nullptr; }

  std::string message() const;
  // The variant name; Storage with its inner error as Storage(...).
  std::string debug_string() const;

  friend bool operator==(const LinkedServerError&, const LinkedServerError&) = default;

 private:
  LinkedServerErrorKind kind_;
  std::optional<db::StoreError> store_;
};

}  // namespace korvane::server_link_persistence
