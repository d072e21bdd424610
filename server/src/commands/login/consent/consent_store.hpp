#pragma once
// The login consent store: per user whether and when the accept phrase was given, how many wrong
// replies came in a row, and until when the user is banned for them (table login_consent, keyed
// by the user name's name key). Registered and unregistered users are keyed alike. Every
// operation is blocking work on its own connection; the observer hears of every grant, ban and
// revocation after the commit.

#include <cstdint>
#include <expected>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::login_consent {

// Bit 0 set means restricted.
enum class ConsentState : std::uint8_t { NotRequired = 0, Required = 1, Approved = 2, Banned = 3 };
enum class ConsentReplyOutcome : std::uint8_t { Accepted = 0, Mistyped = 1, Banned = 2, Disabled = 3 };

struct ConsentSettings {
  bool enabled = false;
  std::string accept_phrase;
  std::uint16_t retention_days = 7;
  bool mistype_ban_enabled = true;
  std::uint16_t mistype_ban_attempts = 9;
  std::uint16_t mistype_ban_hours = 24;
};

// Told the user name (as given, not folded) after each change that grants, bans or revokes.
using LinkConsentObserver = std::function<void(std::string_view user_name)>;

struct ConsentStore {
  db::MainDatabase database;
  LinkConsentObserver observer;  // may be empty
};

// The subject key: the name key of the user name, as bytes.
std::string consent_subject_key(std::string_view user_name);

// Full-width ASCII to ASCII, U+3000 to a space, half-width katakana to full-width (joined with a
// following voiced or semi-voiced mark where such a kana exists; a lone mark becomes U+309B or
// U+309C), then the Unicode lower-case mapping, then surrounding white space removed.
std::string normalize_consent_phrase(std::string_view text);

// Unix seconds of the clock, 0 before 1970.
std::int64_t consent_now();

[[nodiscard]] std::expected<ConsentState, db::StoreError> load_login_consent_state(const ConsentStore& store,
                                                                                   const ConsentSettings& settings,
                                                                                   std::string_view user_name,
                                                                                   std::int64_t now);
[[nodiscard]] std::expected<ConsentReplyOutcome, db::StoreError> record_consent_reply_in_store(
    const ConsentStore& store, const ConsentSettings& settings, std::string_view user_name, std::string_view reply,
    std::int64_t now);
// Clears a stored approval (count and ban stay); whether one was cleared.
[[nodiscard]] std::expected<bool, db::StoreError> revoke_login_consent(const ConsentStore& store,
                                                                       std::string_view user_name);

inline constexpr std::string_view kConsentStateUnreadableLine = "OPENNAP_CONSENT_DEGRADED error_id=state-unreadable";
inline constexpr std::string_view kConsentReplyNotRecordedLine = "OPENNAP_CONSENT_DEGRADED error_id=reply-not-recorded";

// Whether the user is restricted (Required or Banned) now. No store: false. A read failure writes
// the state-unreadable line and answers false, so a database fault never blocks a user.
bool read_consent_state_logged(const ConsentStore* store, const ConsentSettings& settings,
                               std::string_view user_name, std::ostream& diagnostics = std::cerr);

// The same read as a closure for the blocking pool, owning the store, the settings and the name it
// reads; the stream must outlive it.
std::function<bool()> read_consent_state_task(std::shared_ptr<const ConsentStore> store, ConsentSettings settings,
                                              std::string user_name, std::ostream& diagnostics = std::cerr);

// The user's state now for the console's read models; none when it cannot be read (silently).
std::optional<ConsentState> consent_state_for_user(const ConsentStore& store, const ConsentSettings& settings,
                                                   std::string_view user_name);

// One online user's entry of collect_consent_states.
template <class Companion>
struct ConsentWithCompanion {
  std::optional<ConsentState> state;    // none: it could not be read
  std::optional<Companion> companion;   // what the caller's map holds under the name key, if anything
  friend bool operator==(const ConsentWithCompanion&, const ConsentWithCompanion&) = default;
};

// For the console's online-user list: each user's consent state now (consent_state_for_user),
// keyed by the name key, with the caller's companion value of that key. A name that folds onto
// one already listed is read once.
template <class Companion>
std::map<std::string, ConsentWithCompanion<Companion>> collect_consent_states(
    const ConsentStore& store, const ConsentSettings& settings, std::span<const std::string> user_names,
    const std::map<std::string, Companion>& companions) {
  std::map<std::string, ConsentWithCompanion<Companion>> collected;
  for (const std::string& name : user_names) {
    std::string key = consent_subject_key(name);
    if (collected.contains(key)) continue;
    ConsentWithCompanion<Companion> entry{consent_state_for_user(store, settings, name), std::nullopt};
    if (auto found = companions.find(key); found != companions.end()) entry.companion = found->second;
    collected.emplace(std::move(key), std::move(entry));
  }
  return collected;
}

// A private message a logged-in user sent: recorded as a consent reply when consent is on and
// the target is the consent reply name (name keys compared); a failure writes the
// reply-not-recorded line.
void record_consent_reply(const ConsentStore* store, const ConsentSettings& settings,
                          std::string_view consent_reply_name, std::string_view sender_name,
                          std::string_view target, std::string_view text, std::int64_t now,
                          std::ostream& diagnostics = std::cerr);

}  // namespace korvane::login_consent
