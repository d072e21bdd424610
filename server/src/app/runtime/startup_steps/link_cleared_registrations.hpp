#pragma once
// The start-up repair of the registrations a server link had cleared without a removal (see
// links/persistence/link_sync_repair.hpp for how they are told apart): what it restored, as the
// diagnostic line and the operation event the start writes. Blocking; the start runs it on the
// blocking pool before any link or login reads the accounts.

#include <optional>
#include <string>

#include "state/observability/operation_log/operation_events.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

inline constexpr std::string_view kRegistrationsRestoredLine = "KORVANE_SERVER_LINK_SYNC_REGISTRATIONS_RESTORED";
inline constexpr std::string_view kRegistrationsRestoreDegradedLine =
    "KORVANE_SERVER_LINK_SYNC_REGISTRATIONS_RESTORE_DEGRADED";

// Nothing when nothing was restored and no account is left absent; else "<restored line>
// restored=N undecided=M" (then " names=a,b" for the accounts left absent) and the event, on every
// start while such accounts remain, or "<degraded line> error=<message>" alone when the store
// failed (nothing changed then).
struct RegistrationsRepair {
  std::optional<std::string> line;
  std::optional<operation_log::RegistrationsRestored> event;
};

[[nodiscard]] RegistrationsRepair restore_link_cleared_registrations(const db::MainDatabase& database);

}  // namespace korvane::runtime_bootstrap::startup_steps
