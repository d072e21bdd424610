#pragma once
// One registered account as a server link delivers it during link synchronisation. Plain data;
// the account link-sync write and the link-sync replacement take it.

#include <cstdint>
#include <optional>
#include <string>

#include "storage/accounts/link_sync/link_account_fields.hpp"
#include "secret.hpp"

namespace korvane::accounts {

// One registered account as a link delivers it.
struct LinkAccountRecord : LinkAccountFields {
  std::optional<std::int64_t> points;  // absent when the link's dialect carries none
  protocol::SecretBytes credential;    // SlavaNap credential form; dropped once used
  bool credential_is_slavanap = true;  // a record without it fails the whole call
  bool has_origin = false;             // created, created_by and last_set_by are to be stored
  // A registration's place in the network's order: when and on which server it was made
  // (milliseconds since the epoch, that server's name); empty: the record carries none.
  std::int64_t registered_at_ms = 0;
  std::string registered_on;
};

}  // namespace korvane::accounts
