#pragma once
// What the files of the schema steps' checks share: the early return of a step's checks and the
// probe that must count no row.

#include <string_view>

#include "storage/db/schema/schema_checks.hpp"

// Ends a step's checks with the first one that fails.
#define RETURN_IF_FAILED(check)                 \
  do {                                          \
    if (auto result_ = (check); !result_) {     \
      return result_;                           \
    }                                           \
  } while (false)

namespace korvane::db::schema {

[[nodiscard]] inline Check check_probe_is_zero(Connection& connection, std::string_view probe) {
  return check_count(connection, probe, 0);
}

}  // namespace korvane::db::schema
