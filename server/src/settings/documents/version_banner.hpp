#pragma once
// The version banner: the one text that names the running build, shown in the MOTD header,
// the version variable and the help lists. Any code may call it.

#include <string>
#include <string_view>

namespace korvane::open_nap_settings {

inline constexpr std::string_view PRODUCT_NAME = "Korvane Server";
inline constexpr std::string_view PRODUCT_VERSION = "1.1.6";
inline constexpr std::string_view BUILD_DATE = "2026/10/17";

// The product name in upper case with blanks as hyphens, the version and the build date in
// square brackets: "KORVANE-SERVER 1.1.6 [2026/10/17]".
std::string format_version_banner();

// A tab, "version: " and the banner: the version line of the login header.
std::string format_version_line();

}  // namespace korvane::open_nap_settings
