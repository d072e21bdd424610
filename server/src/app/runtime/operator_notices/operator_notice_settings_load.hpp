#pragma once
// The operator notice settings of the running service: whether operators get a wallop about
// server bans. The start-up loads them once from the app_settings section "operator_notices"
// and shares the handle with whoever decides on such wallops. The load never stops the start.

#include <atomic>
#include <iostream>
#include <memory>
#include <ostream>

#include "storage/db/main_database.hpp"
#include "base/json/record.hpp"
#include "settings/store/operator_notice_settings.hpp"

namespace korvane::runtime_bootstrap::operator_notices {

// The stored document: {"wallopServerBans": bool} or [bool]; a missing key reads as true and
// other keys are skipped (the save keeps them).
struct StoredOperatorNoticeSettings {
  bool wallop_server_bans = true;
};
const json::RecordSpec& record_spec(const StoredOperatorNoticeSettings*);

// A shared handle to the one switch; copies share it.
using OperatorNoticeSettings = open_nap_settings::OperatorNoticeSettings;

// The stored value; true without a row, with a NULL value or without the key; true after the
// line "KORVANE_OPERATOR_NOTICE_SETTINGS_DEGRADED error=<text>" when the connection, the query or
// the document fails. Blocking: run it on the blocking pool.
OperatorNoticeSettings load_operator_notice_settings(const db::MainDatabase& database,
                                                     std::ostream& diagnostics = std::cerr);

}  // namespace korvane::runtime_bootstrap::operator_notices
