#pragma once
// The data moves that fill the reserved name keys of the stored runtime settings document
// (section 'open_nap_runtime'): the announcement sender's key and the role names' keys, which
// the triggers on users read to refuse reserved account names. Run by migration steps 34 and 35
// inside the migration transaction.

#include <expected>

#include "storage/db/sqlite_connection.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::db::schema {

// Stores the name key of the string member "announcementSender" as "announcementSenderKey".
// No section, a NULL value, or no string member: nothing is written.
[[nodiscard]] std::expected<void, StoreError> record_announcement_sender_key(Connection& connection);

// Stores "roleReservedKeys": the keys of the built-in level names, then of each string element of
// "roleDisplayNames", without repeats. Always written when the section exists.
[[nodiscard]] std::expected<void, StoreError> record_role_reserved_keys(Connection& connection);

}  // namespace korvane::db::schema
