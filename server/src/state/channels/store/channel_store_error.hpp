#pragma once
// ChannelStoreError: the one error of every channel store operation, with its display texts.
// Persistence carries the error of opening the connection, Storage the SQLite error of a
// statement.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/sqlite_error.hpp"
#include "storage/db/store_error.hpp"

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
  static ChannelStoreError persistence(db::StoreError error);
  static ChannelStoreError storage(db::SqliteError error);
  // InvalidChannel for a refused channel name; the text is kept for the caller, never shown.
  static ChannelStoreError invalid_channel(std::string refused_text);

  ChannelStoreErrorKind kind() const { return kind_; }
  // "persistent storage failed", "invalid channel", ... "invalid channel runtime policy".
  std::string_view message() const;
  // The refused text of an InvalidChannel made by invalid_channel.
  const std::optional<std::string>& refused_text() const { return refused_text_; }

 private:
  ChannelStoreErrorKind kind_;
  std::optional<db::StoreError> store_error_;
  std::optional<db::SqliteError> sqlite_error_;
  std::optional<std::string> refused_text_;
};

}  // namespace korvane::channel
