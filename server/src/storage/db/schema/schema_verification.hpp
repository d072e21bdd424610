#pragma once
// The verification that follows each schema version: it proves that the objects the version
// created or changed are present in the expected form (and that the companion rows are there).
// From version 16 on a verification also reruns the lasting checks of the versions before it, so
// the one of version 71 proves the whole schema. Called by the migration runner inside its
// transaction, and by the steps that find their change already made; they only read.

#include <cstdint>

#include "storage/db/schema/schema_checks.hpp"

namespace korvane::db::schema {

// The verification of `version`, applied or skipped; success for a version without one.
[[nodiscard]] Check verify_after_step(Connection& connection, std::int64_t version);

// The verification of version 65: the whole schema as it stood at that level.
[[nodiscard]] Check verify_user_online_rates_v65(Connection& connection);

// The verification of version 71, which proves the whole schema.
[[nodiscard]] Check verify_user_state_orders_v71(Connection& connection);

}  // namespace korvane::db::schema
