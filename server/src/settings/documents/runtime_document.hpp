#pragma once
// RuntimeDocument: the stored form of the server settings kept as the JSON text of the
// 'open_nap_runtime' settings section (128 keys in a fixed order, 12 of them older keys that
// are read and never written), its readers and its compact writer. Used by the settings store
// and by the schema steps that rewrite the stored text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "base/json/ipv4_address.hpp"
#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"
#include "settings/documents/runtime_enumerations.hpp"
#include "settings/documents/runtime_sub_records.hpp"

// KORVANE_UPDATE_CHECK_HOST, the host of the maker's update-check service, is a build setting
// (the CMake cache variable of the same name).

namespace korvane::open_nap_settings {

inline constexpr std::string_view kDefaultUpdateCheckEndpoint =
    "https://" KORVANE_UPDATE_CHECK_HOST "/api/v1/check";

// The defaults of the three names a record starts with.
inline constexpr std::string_view kDefaultAdminLabel = "Admin";
inline constexpr std::string_view kDefaultLoginImSender = "LoginIMBot";
inline constexpr std::string_view kDefaultAnnouncementSender = "Announcement";

// Members in key order, one per row of runtime_settings_fields.def; the initializers are what
// a missing key reads as. The nine keys serverFqdn, maxSessions, maxPayload,
// loginTimeoutMillis, protocolLocale, allowUnregistered, commonPassword, unregisteredLevel and
// announcementEnabled are required.
struct RuntimeDocument {
#define RUNTIME_KEPT(key, member, Type, init, stored, load) Type member = init;
#define RUNTIME_KEPT_STORED_DEFAULT(key, member, Type, init, stored, load) Type member = init;
#define RUNTIME_RESHAPED(key, member, Type, init, stored, record_member, RecordType, record_init) \
  Type member = init;
#define RUNTIME_STORED(key, member, Type, init, stored) Type member = init;
#include "settings/documents/runtime_settings_fields.def"

  friend bool operator==(const RuntimeDocument&, const RuntimeDocument&) = default;
};
const json::RecordSpec& record_spec(const RuntimeDocument*);

// The whole text: one object (keys in any order) or an array of the 128 values in key order;
// only whitespace around it. Refusals carry the reader's message and position.
[[nodiscard]] std::expected<RuntimeDocument, json::ReadError> parse_runtime_document(
    std::string_view text);
// The same rules over an in-memory value (no position in refusals).
[[nodiscard]] std::expected<RuntimeDocument, json::ReadError> runtime_document_from_value(
    const boost::json::value& value);

// Compact JSON in key order: the older keys and the alias never, `maxNewLoginsPerSecond`,
// `forceInviteCommand` and `inviteAlias` only when present, the five tuning records only when
// they differ from their defaults, every other absent value as null.
[[nodiscard]] std::expected<std::string, json::WriteError> serialize_runtime_document(
    const RuntimeDocument& document);

}  // namespace korvane::open_nap_settings
