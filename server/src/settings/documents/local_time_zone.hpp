#pragma once
// The name of the machine's local time zone (an IANA name such as Europe/Paris), read once by
// the administration bootstrap through the start-up wiring, and the check every such name passes.
// Blocking only for one read of the system's local-time link; no state.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::open_nap_settings {

enum class TimeZoneLookupError : unsigned char {
  Unavailable,        // the platform could not tell the zone
  InvalidIdentifier,  // the name it told fails check_time_zone_name
};

// The system's local-time link.
inline constexpr std::string_view kLocalTimeLink = "/etc/localtime";

// Gives the name back unchanged when it is not empty, has no white space (Unicode White_Space)
// anywhere and no character below U+0020 or in U+007F..U+009F; InvalidIdentifier otherwise.
[[nodiscard]] std::expected<std::string, TimeZoneLookupError> check_time_zone_name(std::string name);

// The zone named by the local-time link: the part of its target after the last "zoneinfo/"
// directory, checked as above. A link that cannot be read or points elsewhere is Unavailable.
[[nodiscard]] std::expected<std::string, TimeZoneLookupError> local_time_zone_name();
[[nodiscard]] std::expected<std::string, TimeZoneLookupError> local_time_zone_name_at(
    const std::filesystem::path& localtime_link);

}  // namespace korvane::open_nap_settings
