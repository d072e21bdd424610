#pragma once
// ChannelStoreError: the one error of every channel store operation, with its display texts.
// Persistence carries the error of opening the connection, Storage the SQLite error of a
// statement.

#include <cstdint>
#include <optional>
#include <string_view>

#include "persistence/sqlite_error.hpp"
#include "persistence/store_error.hpp"

namespace korvane::channel {

enum class ChannelStoreErrorKind : std::uint8_t {
  Persistence,
  Storage,
  InvalidChannel,
  InvalidStoredChannel,
  DuplicateChannel,
  TooManyChannels,
  RevisionConflict,
  RevisionOverflow,
  InvalidChannelPolicy,
};

class ChannelStoreError {
 public:
  explicit ChannelStoreError(ChannelStoreErrorKind kind) : kind_(kind) {}
  static ChannelStoreError persistence(persistence::StoreError error);
  static ChannelStoreError storage(persistence::SqliteError error);

  ChannelStoreErrorKind kind() const { return kind_; }
  // "persistent storage failed", "invalid channel", ... "invalid channel runtime policy".
  std::string_view message() const;

 private:
  ChannelStoreErrorKind kind_;
  std::optional<persistence::StoreError> store_error_;
  std::optional<persistence::SqliteError> sqlite_error_;
};

}  // namespace korvane::channel
