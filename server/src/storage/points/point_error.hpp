#pragma once
// The error of the point stores and the point settings operations, with its display texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/sqlite_error.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::points {

enum class PointErrorKind : std::uint8_t {
  Persistence,           // no connection could be had (the store error inside)
  Storage,               // a SQLite failure (the SQLite error inside)
  InvalidSettings,
  RevisionConflict,
  AccountNotFound,
  AccountInactive,
  NegativeBalance,
  InsufficientBalance,
  NegativeAmount,
  ArithmeticOverflow,
  DatabaseBusy,          // only the admin routes make it: no free permit, or a job without a result
  InvalidStoredBalance,
};

class PointError {
 public:
  PointError(PointErrorKind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static PointError persistence(const db::StoreError& error);
  static PointError storage(const db::SqliteError& error);
  // A store error passed on by a lower layer: Storage when it is one, else Persistence.
  static PointError from_store(const db::StoreError& error);

  PointErrorKind kind() const { return kind_; }
  // The display text of the variant.
  std::string_view message() const;
  // The variant's name with the inner error's text, for diagnostics.
  std::string debug_string() const;

  friend bool operator==(const PointError& a, const PointError& b) { return a.kind_ == b.kind_; }

 private:
  PointErrorKind kind_;
  std::string detail_;
};

std::string_view point_error_name(PointErrorKind kind);

}  // namespace korvane::points
