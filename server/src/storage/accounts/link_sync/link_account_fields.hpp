#pragma once
// The fields of an account that link synchronisation carries between servers, as users and
// user_link_sync keep them (signed 64-bit, unchecked here). Plain data, declared once for the
// stored link-sync row and for the record a link delivers.

#include <cstdint>
#include <string>

namespace korvane::accounts {

struct LinkAccountFields {
  std::int64_t level = 0;
  std::string username;
  std::int64_t downloads = 0;
  std::int64_t uploads = 0;
  std::int64_t last_ipv4 = 0;
  std::int64_t last_seen = 0;
  std::int64_t state_bits = 0;
  std::int64_t created = 0;
  std::string created_by;
  std::string last_set_by;
};

}  // namespace korvane::accounts
