#pragma once
// OpenNapSettings: the one record of every server setting (identity, client listeners and the
// runtime settings that login, sessions, search, channels, transfers and the optional services
// read), with its loaded form, its error and the user levels. A record is a plain value: it is
// built by new_open_nap_settings, loaded, cloned, changed through the validated setters of
// validated_setters.hpp (the fields that have rules are changed only there) and saved. Any
// settings code may use it; the running service never sees a record, only what a save applies.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/ipv4_address.hpp"
#include "settings/documents/runtime_document.hpp"
#include "settings/documents/runtime_enumerations.hpp"
#include "settings/documents/runtime_sub_records.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::open_nap_settings {

// The names of the settings record's three revisioned sections in main.sqlite.
inline constexpr std::string_view kListenersSection = "open_nap_listeners";
inline constexpr std::string_view kRuntimeSection = "open_nap_runtime";
inline constexpr std::string_view kIdentitySection = "server_identity";

// User levels 0 to 5; their built-in names are kBuiltInLevelNames ("Leech" ... "Console").
enum class UserLevel : std::uint8_t { leech, user, moderator, admin, elite, console };

// One client listener endpoint: an IPv4 or IPv6 address and a TCP port.
struct ListenerEndpoint {
  bans::IpAddress address;
  std::uint16_t port = 0;
  friend bool operator==(const ListenerEndpoint&, const ListenerEndpoint&) = default;
};

// The login timeout as whole seconds and nanoseconds; stored in milliseconds.
struct LoginTimeout {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool is_zero() const { return seconds == 0 && nanoseconds == 0; }
  friend bool operator==(const LoginTimeout&, const LoginTimeout&) = default;
};

// The login consent values as the record holds them (the stored form is ConsentDocument).
struct ConsentSettings {
  bool enabled = false;
  std::string body;
  std::string accept_phrase;
  bool chat_block = true;
  bool transfer_block = false;
  bool mistype_ban_enabled = true;
  std::uint16_t mistype_ban_attempts = 9;
  std::uint16_t mistype_ban_hours = 24;
  std::uint16_t retention_days = 7;
  friend bool operator==(const ConsentSettings&, const ConsentSettings&) = default;
};

// Member initializers are the constant defaults. The values of the runtime document are
// declared once, as the rows of runtime_settings_fields.def, and appear here in key order;
// new_open_nap_settings sets the endpoints, the rows loaded as kConstructed, the login
// timeout, the common password and the unregistered level from its arguments, and the invite
// alias and the consent from the locale.
struct OpenNapSettings {
  // Stored in the listeners section; the second list is never stored.
  std::vector<ListenerEndpoint> endpoints;
  std::vector<ListenerEndpoint> secondary_endpoints;

#define RUNTIME_KEPT(key, member, Type, init, stored, load) Type member = init;
#define RUNTIME_KEPT_STORED_DEFAULT(key, member, Type, init, stored, load) Type member{};
#define RUNTIME_RESHAPED(key, member, Type, init, stored, record_member, RecordType, record_init) \
  RecordType record_member = record_init;
#include "settings/documents/runtime_settings_fields.def"

  // Feature toggles kept in sections of their own.
  bool listen_ipv6 = true;
  bool multi_login_enabled = false;
  bool open_nap_tls_enabled = true;

  friend bool operator==(const OpenNapSettings&, const OpenNapSettings&) = default;
};

// The server's identifier (a UUID, never nil), from the section 'server_identity'.
using ServerId = std::array<std::uint8_t, 16>;

// What every load and save returns: the record, the revision shared by the listener and
// runtime sections (at least 1), and the server id.
struct LoadedOpenNapSettings {
  OpenNapSettings settings;
  std::int64_t revision = 1;
  ServerId server_id{};
};

enum class OpenNapSettingsErrorKind : std::uint8_t {
  Persistence,
  InvalidSettings,
  InvalidStoredSettings,
  SettingsNotInitialized,
  RevisionConflict,
  RevisionOverflow,
  InvalidUpdater,
};

// The error of every settings operation; Persistence carries the database error.
class OpenNapSettingsError {
 public:
  explicit OpenNapSettingsError(OpenNapSettingsErrorKind kind) : kind_(kind) {}
  static OpenNapSettingsError persistence(db::StoreError error);

  OpenNapSettingsErrorKind kind() const { return kind_; }
  const db::StoreError* database_error() const {
    return database_ ? &*database_ : nullptr;
  }
  // "persistent storage failed", "invalid OpenNap settings", ...
  std::string_view message() const;

  friend bool operator==(const OpenNapSettingsError&, const OpenNapSettingsError&) = default;

 private:
  OpenNapSettingsErrorKind kind_;
  std::optional<db::StoreError> database_;
};

inline OpenNapSettingsError invalid_settings() {
  return OpenNapSettingsError(OpenNapSettingsErrorKind::InvalidSettings);
}

// A deep copy: nothing is shared with the source.
OpenNapSettings clone_open_nap_settings(const OpenNapSettings& settings);

// The consent values with the locale's built-in body and accept phrase (trimmed): disabled,
// chat blocked, transfers not blocked, mistype ban after 9 attempts for 24 hours, 7 days kept.
ConsentSettings default_consent_for_locale(ProtocolLocale locale);
// The same with the Japanese texts.
ConsentSettings default_consent_settings();

// The forced-entry membership gate for a user of `level` who is in `channels`: passes from
// Moderator up or while the gate is off; otherwise, without the exclusion, when the user is in
// any channel; with it, never for no channels, always when there are no rules, else when one of
// the channels is no rule's channel (names compared byte for byte).
bool force_enter_membership_gate_passes(const ForceEnterSettings& force_enter, std::uint8_t level,
                                        std::span<const std::string> channels);

}  // namespace korvane::open_nap_settings
