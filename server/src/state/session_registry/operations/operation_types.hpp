#pragma once
// The arguments and outcomes of the registry's per-session operations: flood control, hot and
// ignore lists, user modes, the password confirmation and the clients' transfer state.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "state/session_registry/session_id.hpp"

namespace korvane::session_registry {

// The flood rules the caller applies to one message.
struct FloodPolicy {
  std::uint32_t window_secs = 0;    // records older than this are forgotten
  std::uint32_t repeat_limit = 0;   // identical texts to one target the window may hold
  std::uint32_t message_limit = 0;  // messages to one target the window may hold
  std::uint32_t block_minutes = 0;  // length of the automatic muzzle
  bool enabled = false;
};

enum class FloodVerdict : std::uint8_t {
  Pass = 0,
  Blocked = 1,  // a muzzle is running
  Flood = 2,    // this message started a new muzzle
};

enum class IgnoreListChange : std::uint8_t {
  Added = 0,
  AlreadyIgnored = 1,
  Removed = 2,
  NotIgnored = 3,
  LimitReached = 4,
};

struct HotlistAdded {
  std::string shown_name;
  friend bool operator==(const HotlistAdded&, const HotlistAdded&) = default;
};
struct HotlistAlreadyListed {
  friend bool operator==(const HotlistAlreadyListed&, const HotlistAlreadyListed&) = default;
};
struct HotlistLimitReached {
  friend bool operator==(const HotlistLimitReached&, const HotlistLimitReached&) = default;
};
struct HotlistNoSession {
  friend bool operator==(const HotlistNoSession&, const HotlistNoSession&) = default;
};
using HotlistAddOutcome = std::variant<HotlistAdded, HotlistAlreadyListed, HotlistLimitReached, HotlistNoSession>;

// Whether remove_hotlist_entry found the name on the session's list.
enum class HotlistRemoval : std::uint8_t { Removed = 0, NotListed = 1, NoSession = 2 };

// One session that wants to hear about a user's logins and logouts.
struct HotlistWatcher {
  std::uint8_t level = 0;
  std::string display_name;
  std::string shown_name;  // the listed name as the watcher wrote it
  SessionId id;
  std::uint64_t generation = 0;
  bool utf8_text = false;
  friend bool operator==(const HotlistWatcher&, const HotlistWatcher&) = default;
};

struct UserModeChanged {
  std::string display_name;
  std::uint64_t hidden_categories = 0;
  std::optional<std::array<std::uint8_t, 16>> user_id;
  bool hides_wallop = false;
};
struct UserModeUnchanged {};
struct UserModeSessionNotFound {};
using UserModeChangeResult = std::variant<UserModeChanged, UserModeUnchanged, UserModeSessionNotFound>;

enum class PasswordConfirmation : std::uint8_t {
  Stored = 0,     // the first submission; the user is prompted for the second
  Mismatch = 1,   // the second differs; the user starts again
  Accepted = 2,   // the second matches
  NoSession = 255,
};

// change_login_password
enum class LoginPasswordChange : std::uint8_t { Replaced = 0, Unchanged = 1, RegisteredAccount = 2 };

// A client's transfer-state message.
struct TransferEvent {
  enum class Kind : std::uint8_t { CounterReport, DownloadStarted, DownloadFinished, UploadStarted, UploadFinished };
  Kind kind = Kind::CounterReport;
  // Counter reports only: in-progress counts (never below 0) and the two limits, absent when
  // the client reported a negative value.
  std::uint64_t downloads_in_progress = 0;
  std::uint64_t uploads_in_progress = 0;
  std::optional<std::int64_t> limit_a;
  std::optional<std::int64_t> limit_b;
  friend bool operator==(const TransferEvent&, const TransferEvent&) = default;
};

// The acting user of a level or registration command: its session when it has one.
struct CommandActor {
  std::optional<SessionHandle> session;
  std::uint8_t level = 0;
};

// The server itself acting on its own account: no session, and a level above any a session can
// hold, so no rank refuses it (the sessions of accounts that a linked server's list no longer
// registers, for one).
inline CommandActor server_actor() { return CommandActor{std::nullopt, 0xFF}; }

enum class UnregisterOutcome : std::uint8_t { Changed = 0, Unchanged = 1, Outranked = 2, NotFound = 3, NotPermitted = 4 };

struct LevelChanged {
  std::uint8_t previous_level = 0;
  std::uint8_t new_level = 0;
  std::string display_name;
  bool cloaked = false;
  friend bool operator==(const LevelChanged&, const LevelChanged&) = default;
};
enum class LevelChangeRefusal : std::uint8_t { Outranked, NotPermitted, NotFound };
using LevelChange = std::variant<LevelChanged, LevelChangeRefusal>;

// The cloak command's request: exactly "0" Uncloak, exactly "1" Cloak, anything else Toggle.
enum class CloakMode : std::uint8_t { Uncloak = 0, Cloak = 1, Toggle = 2 };
CloakMode cloak_mode_of_argument(std::string_view argument);

struct CloakChanged {
  std::string display_name;
  bool cloaked = false;
  std::uint8_t link_speed = 0;
  friend bool operator==(const CloakChanged&, const CloakChanged&) = default;
};
enum class CloakRefusal : std::uint8_t { Unchanged, NotPermitted, NotFound };
using CloakChange = std::variant<CloakChanged, CloakRefusal>;

enum class LeechDemotion : std::uint8_t { Demoted = 0, AlreadyLeech = 1, NotFound = 3 };

// The highest level a registration raises a session to: Console is never given this way.
inline constexpr std::uint8_t kRegistrationLevelCap = 4;

}  // namespace korvane::session_registry
