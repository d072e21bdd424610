#pragma once
// The ban and account rows of a link's initial state in the form the store takes: a decoded
// 8024 becomes the ban the link-sync replacement and the ban lookup read, a decoded 8026 the
// account record the replacement and the account sync write. Pure.

#include "links/persistence/link_sync_replace.hpp"
#include "links/sync/link_sync_records.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "storage/accounts/link_sync/link_account_record.hpp"

namespace korvane::server_link {

[[nodiscard]] server_link_persistence::LinkBanRecord to_link_ban_row(const server_link_transport::LinkBanRecord& row);

// The credential moves into the result. Counters past the signed 64-bit range are held at its
// largest value, so one such row cannot fail the whole list; the state bits keep their pattern.
// Only the full form carries the creation fields.
[[nodiscard]] accounts::LinkAccountRecord to_link_account_row(server_link_transport::LinkAccountRecord row);

// The other way, for an account this server passes on: the stored address as the wire's signed
// 32-bit number, counters below zero as 0, the credential copied as it is.
[[nodiscard]] server_link_transport::LinkAccountRecord to_wire_account_row(const accounts::LinkAccountRecord& record);

// A registered account as a notice of it read it, for an account update (8020); the credential
// moves into the result.
[[nodiscard]] server_link_transport::LinkAccountRecord wire_account_of(RegisteredNotice& notice);

}  // namespace korvane::server_link
