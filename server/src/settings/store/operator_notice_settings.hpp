#pragma once
// The operator-notice preference kept outside the settings record: whether server bans are
// announced to operators by wallop, in the app_settings section "operator_notices"
// ({"wallopServerBans": bool}, true when absent, other keys kept), and the running service's
// switch it is published to. The save runs on the caller's connection; the logging settings save
// runs it inside its own transaction.

#include <atomic>
#include <cstdint>
#include <expected>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/writer.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "storage/db/sqlite_error.hpp"
#include "storage/db/store_error.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::open_nap_settings {

inline constexpr std::string_view kOperatorNoticesSection = "operator_notices";

// The running service's switch: a shared handle, copies share it. The start-up loads it once;
// the logging settings save publishes a new value after its commit.
class OperatorNoticeSettings {
 public:
  explicit OperatorNoticeSettings(bool wallop_server_bans)
      : wallop_server_bans_(std::make_shared<std::atomic<bool>>(wallop_server_bans)),
        changes_(std::make_shared<rt::Mutex<std::monostate>>()) {}

  bool wallop_server_bans() const { return wallop_server_bans_->load(); }
  void publish_wallop_server_bans(bool wallop_server_bans) const { wallop_server_bans_->store(wallop_server_bans); }

  // change() under the switch's change lock; none while it is poisoned. The logging save holds
  // it from before its transaction until the switch is published, and the logging read around
  // its record load and switch read, so a read never pairs a committed record with the switch
  // from before that commit. Blocking work may run inside (callers are on the blocking pool).
  template <class F>
  auto with_change_lock(F&& change) const {
    return changes_->with([&](std::monostate&) { return change(); });
  }

 private:
  std::shared_ptr<std::atomic<bool>> wallop_server_bans_;
  std::shared_ptr<rt::Mutex<std::monostate>> changes_;
};

enum class OperatorNoticeSettingsErrorKind : std::uint8_t {
  InvalidDocument,
  InvalidUpdater,
  Storage,
  Sqlite,
  Json,
};

class OperatorNoticeSettingsError {
 public:
  explicit OperatorNoticeSettingsError(OperatorNoticeSettingsErrorKind kind) : kind_(kind) {}
  static OperatorNoticeSettingsError from_store_error(db::StoreError error);
  static OperatorNoticeSettingsError from_sqlite_error(db::SqliteError error);
  static OperatorNoticeSettingsError from_write_error(json::WriteError error);

  OperatorNoticeSettingsErrorKind kind() const { return kind_; }
  // "operator notice settings document is invalid", "operator notice settings updater is
  // invalid", or the wrapped error's own text.
  std::string message() const;

 private:
  OperatorNoticeSettingsErrorKind kind_;
  std::string source_text_;
};

// Refuses an empty updater or one with a control character before any database work; reads the
// stored object (a new one without a row), refuses a text that is not a JSON object (the row is
// left as it is), sets "wallopServerBans", and upserts the object with its keys sorted.
[[nodiscard]] std::expected<void, OperatorNoticeSettingsError> save_operator_notice_settings(
    db::Connection& connection, bool wallop_server_bans, std::string_view updater);

// The settings-side save: on failure writes "KORVANE_OPERATOR_NOTICE_SETTINGS_DEGRADED save
// error=" with the error's text and answers InvalidStoredSettings.
[[nodiscard]] std::expected<void, OpenNapSettingsError> save_operator_notice_setting(
    db::Connection& connection, bool wallop_server_bans, std::string_view updater,
    std::ostream& diagnostics = std::cerr);

}  // namespace korvane::open_nap_settings
