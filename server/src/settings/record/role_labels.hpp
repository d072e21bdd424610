#pragma once
// Role labels (the display names of the user levels) as reserved user names: their reserved
// keys, the check against registered users, the upkeep that every settings load runs inside its
// transaction, and the check of a label the server shows as its own name. The settings loads,
// saves, setters and the FaceNap import call these; the database ones borrow the caller's
// connection and run inside the caller's transaction.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "settings/record/open_nap_settings.hpp"
#include "storage/db/sqlite_connection.hpp"

namespace korvane::open_nap_settings {

inline constexpr std::string_view kRoleLabelsCollisionLine =
    "OPENNAP_ROLE_LABELS_DEGRADED error_id=reserved-name-collision";

// The folded built-in level names, then every folded label not yet listed (6 to 12 keys).
std::vector<std::string> role_reserved_keys(const RoleDisplayNames& labels);

// Whether the name key belongs to a present registered user; Persistence when the query fails.
[[nodiscard]] std::expected<bool, OpenNapSettingsError> name_key_taken(
    db::Connection& connection, std::string_view name_key);

// InvalidSettings when a reserved key is the name key of a present registered user;
// Persistence when a query fails.
[[nodiscard]] std::expected<void, OpenNapSettingsError> find_reserved_name_collision(
    db::Connection& connection, const RoleDisplayNames& labels);

// On a collision writes the collision line and puts the built-in names in place of the
// record's labels; a collision is not an error.
[[nodiscard]] std::expected<void, OpenNapSettingsError> reset_colliding_role_labels(
    db::Connection& connection, LoadedOpenNapSettings& loaded,
    std::ostream& diagnostics = std::cerr);

// Writes the labels and their reserved keys into the stored runtime document, leaving the
// row's revision, time and updater as they are. A document that already holds both writes
// nothing, so a load that changes no label adds no page to the journal.
[[nodiscard]] std::expected<void, OpenNapSettingsError> store_role_labels(
    db::Connection& connection, const OpenNapSettings& settings);

// Deletes the obsolete "announcementSenderKey" from the stored runtime document when present.
[[nodiscard]] std::expected<void, OpenNapSettingsError> remove_announcement_sender_key(
    db::Connection& connection);

// Why a text cannot be shown as one of the server's own names, in the order checked.
enum class DisplayLabelFault : std::uint8_t { Empty, ControlCharacter, DoubleQuote, NotCp932, MotdFrames };

// Not empty (not trimmed here), no control character, no double quote, encodable in CP932, and
// the login header frames can be built with it as both names (raw UTF-8, `frame_limit`).
[[nodiscard]] std::expected<void, DisplayLabelFault> validate_display_label(std::string_view text,
                                                                            std::size_t frame_limit);

}  // namespace korvane::open_nap_settings
