#pragma once
// The names under which the FaceNap import knows the files of an installation folder. Pure.

#include <string_view>

namespace korvane::facenap {

inline constexpr std::string_view kConfigFileName = "config";
inline constexpr std::string_view kUsersFileName = "users";
inline constexpr std::string_view kBansFileName = "bans";
inline constexpr std::string_view kChannelsFileName = "channels";
inline constexpr std::string_view kServersFileName = "servers";
inline constexpr std::string_view kMotdFileName = "motd";
// A channel's message of the day: the prefix followed by the channel's name.
inline constexpr std::string_view kChannelMotdPrefix = "chmotd.";

constexpr bool is_fixed_import_name(std::string_view name) {
  return name == kConfigFileName || name == kUsersFileName || name == kBansFileName || name == kChannelsFileName ||
         name == kServersFileName || name == kMotdFileName;
}

}  // namespace korvane::facenap
