#pragma once
// One registered account as a server link delivers it during link synchronisation. Plain data;
// the account link-sync write and the link-sync replacement take it.

#include <cstdint>
#include <optional>

#include "storage/accounts/link_sync/link_account_fields.hpp"
#include "secret.hpp"

namespace korvane::accounts {

// One registered account as a link delivers it.
struct LinkAccountRecord : LinkAccountFields {
  std::optional<std::int64_t> points;  // absent when the link's dialect carries none
  protocol::SecretBytes credential;    // SlavaNap credential form; dropped once used
  bool credential_is_slavanap = true;  // a record without it fails the whole call
  bool has_origin = false;             // created, created_by and last_set_by are to be stored
};

}  // namespace korvane::accounts
