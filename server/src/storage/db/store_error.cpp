#include "storage/db/store_error.hpp"

#include <array>

#include <fmt/core.h>

namespace korvane::db {
namespace {

struct KindText {
  std::string_view name;
  std::string_view message;  // empty for the variants whose message carries fields
};

constexpr std::array<KindText, 18> kKindTexts{{
    {"Storage", "persistent storage failed"},
    {"InvalidAccountInput", "invalid account input"},
    {"InvalidPassword", "invalid password"},
    {"PasswordHash", "password hashing failed"},
    {"InvalidStoredAccount", "invalid stored account"},
    {"InvalidWallopPreference", "invalid stored Wallop preference"},
    {"InvalidSchema", "database schema is invalid"},
    {"PragmaMismatch", ""},
    {"UnsupportedMigration", ""},
    {"AccountNotFound", "account not found"},
    {"BanAlreadyExists", "ban already exists"},
    {"InvalidStoredSecret", "invalid stored application secret"},
    {"Encryption", "encryption failed"},
    {"InvalidCiphertext", "invalid ciphertext"},
    {"SyncDeadlineExceeded", "link synchronization deadline exceeded"},
    {"AuthRevisionClockExhausted", "administrator authentication revision clock is exhausted"},
    {"PointInitialization", "point account initialization failed"},
    {"ImportTargetNotEmpty", ""},
}};

const KindText& texts(StoreErrorKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

}  // namespace

StoreError::StoreError(StoreErrorKind kind) : kind_(kind) {}

StoreError::StoreError(SqliteError sqlite) : kind_(StoreErrorKind::Storage), fields_(std::move(sqlite)) {}

StoreError StoreError::pragma_mismatch(std::string_view setting, std::string_view expected,
                                       std::string actual) {
  StoreError error(StoreErrorKind::PragmaMismatch);
  error.fields_ = PragmaMismatchFields{setting, expected, std::move(actual)};
  return error;
}

StoreError StoreError::unsupported_migration(std::int64_t level) {
  StoreError error(StoreErrorKind::UnsupportedMigration);
  error.fields_ = level;
  return error;
}

StoreError StoreError::import_target_not_empty(std::uint64_t users) {
  StoreError error(StoreErrorKind::ImportTargetNotEmpty);
  error.fields_ = users;
  return error;
}

std::int64_t StoreError::level() const {
  const auto* level = std::get_if<std::int64_t>(&fields_);
  return level ? *level : 0;
}

std::uint64_t StoreError::users() const {
  const auto* users = std::get_if<std::uint64_t>(&fields_);
  return users ? *users : 0;
}

std::string StoreError::message() const {
  switch (kind_) {
    case StoreErrorKind::PragmaMismatch: {
      const auto& f = *pragma_fields();
      return fmt::format("database PRAGMA {} mismatch: expected {}, actual {}", f.setting,
                         f.expected, f.actual);
    }
    case StoreErrorKind::UnsupportedMigration:
      return fmt::format("database migration version {} is newer than this binary", level());
    case StoreErrorKind::ImportTargetNotEmpty:
      return fmt::format("import target database already has {} user rows", users());
    default:
      return std::string(texts(kind_).message);
  }
}

std::string StoreError::debug_string() const {
  const std::string_view name = texts(kind_).name;
  switch (kind_) {
    case StoreErrorKind::Storage:
      return fmt::format("{}({})", name, source() ? source()->to_string() : std::string());
    case StoreErrorKind::PragmaMismatch: {
      const auto& f = *pragma_fields();
      return fmt::format("{} {{ setting: \"{}\", expected: \"{}\", actual: \"{}\" }}", name,
                         f.setting, f.expected, f.actual);
    }
    case StoreErrorKind::UnsupportedMigration:
      return fmt::format("{}({})", name, level());
    case StoreErrorKind::ImportTargetNotEmpty:
      return fmt::format("{} {{ users: {} }}", name, users());
    default:
      return std::string(name);
  }
}

std::string describe_store_error(const StoreError& error) {
  if (const SqliteError* sqlite = error.source()) return sqlite->to_string();
  return error.message();
}

}  // namespace korvane::db
