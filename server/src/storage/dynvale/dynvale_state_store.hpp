#pragma once
// The Dynvale link's two app_settings sections: "dynvale" (StoredLink: read with the older
// single-host layout folded in and the primary host repaired; written whole) and
// "dynvale_ipv6" (StoredIpv6: read with unknown keys ignored; written by merging its six keys
// into the object the row holds). Blocking; the link calls them on the blocking pool under its
// state lock. Each write upserts the row with updated_by "dynvale-link" and one more revision.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "storage/dynvale/dynvale_records.hpp"

namespace korvane::dynvale_store {

inline constexpr std::string_view kLinkSection = "dynvale";
inline constexpr std::string_view kIpv6Section = "dynvale_ipv6";
inline constexpr std::string_view kUpdatedBy = "dynvale-link";

enum class DynvaleStoreErrorKind : std::uint8_t {
  Storage,     // the database failed
  Unreadable,  // the stored text is not the document; `message` is the reader's, with its position
};

struct DynvaleStoreError {
  DynvaleStoreErrorKind kind = DynvaleStoreErrorKind::Storage;
  std::string message;
};

// The document of a stored text, legacy host folded in and primary repaired; the reader's error
// for a text that is not the document.
[[nodiscard]] std::expected<StoredLink, DynvaleStoreError> decode_link_state(std::string_view text);
[[nodiscard]] std::expected<std::string, DynvaleStoreError> encode_link_state(const StoredLink& state);

// No row, or a NULL value, is the empty state.
[[nodiscard]] std::expected<StoredLink, DynvaleStoreError> read_link_state(const db::MainDatabase& database);
[[nodiscard]] std::expected<void, DynvaleStoreError> write_link_state(const db::MainDatabase& database,
                                                                      const StoredLink& state);

// No row, or a NULL value, is the defaults. The older "delete pending for every host" layout is
// the caller's to complete (it needs the main state).
[[nodiscard]] std::expected<StoredIpv6, DynvaleStoreError> read_ipv6_state(const db::MainDatabase& database);
[[nodiscard]] std::expected<void, DynvaleStoreError> write_ipv6_state(const db::MainDatabase& database,
                                                                      const StoredIpv6& state);

}  // namespace korvane::dynvale_store
