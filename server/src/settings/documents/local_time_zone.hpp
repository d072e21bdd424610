#pragma once
// The name of the machine's local time zone (an IANA name such as Europe/Paris), read once by
// the administration bootstrap through the start-up wiring, and the check every such name passes.
// Blocking only for the reads of the environment and two system files; no state.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::open_nap_settings {

enum class TimeZoneLookupError : unsigned char {
  Unavailable,        // the platform could not tell the zone
  InvalidIdentifier,  // the name it told fails check_time_zone_name
};

// The system's local-time link, and the file that names the zone on systems that copy it.
inline constexpr std::string_view kLocalTimeLink = "/etc/localtime";
inline constexpr std::string_view kTimeZoneFile = "/etc/timezone";

// Gives the name back unchanged when it is not empty, has no white space (Unicode White_Space)
// anywhere and no character below U+0020 or in U+007F..U+009F; InvalidIdentifier otherwise.
[[nodiscard]] std::expected<std::string, TimeZoneLookupError> check_time_zone_name(std::string name);

// The zone named by the local-time link: the part of its target after the last "zoneinfo/"
// directory, checked as above. A link that cannot be read or points elsewhere is Unavailable.
[[nodiscard]] std::expected<std::string, TimeZoneLookupError> local_time_zone_name_at(
    const std::filesystem::path& localtime_link);

// Where the machine tells its zone, in the order they are asked.
struct TimeZoneSources {
  std::optional<std::string> tz;  // the TZ variable; a leading ':' is dropped, a path is passed over
  std::filesystem::path localtime_link;
  std::filesystem::path timezone_file;  // its first line
};

// The first source that names a zone, checked as above (a name that fails the check is
// InvalidIdentifier, whichever source told it); Unavailable when none names one.
[[nodiscard]] std::expected<std::string, TimeZoneLookupError> local_time_zone_name_from(const TimeZoneSources& sources);

// The machine's sources: TZ, kLocalTimeLink, kTimeZoneFile.
[[nodiscard]] std::expected<std::string, TimeZoneLookupError> local_time_zone_name();

}  // namespace korvane::open_nap_settings
