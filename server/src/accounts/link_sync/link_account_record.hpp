#pragma once
// One registered account as a server link delivers it during link synchronisation. Plain data;
// the account link-sync write and the link-sync replacement take it.

#include <cstdint>
#include <optional>
#include <string>

#include "secret.hpp"

namespace korvane::accounts {

// One registered account as a link delivers it.
struct LinkAccountRecord {
  std::optional<std::int64_t> points;  // absent when the link's dialect carries none
  std::int64_t level = 0;
  std::string username;
  protocol::SecretBytes credential;  // SlavaNap credential form; dropped once used
  std::string created_by;
  std::string last_set_by;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::int64_t last_ipv4 = 0;
  std::int64_t last_seen = 0;
  std::int64_t state_bits = 0;
  std::int64_t created = 0;
  bool credential_is_slavanap = true;  // a record without it fails the whole call
  bool has_origin = false;             // created, created_by and last_set_by are to be stored
};

}  // namespace korvane::accounts
