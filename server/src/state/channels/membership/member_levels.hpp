#pragma once

#include <cstdint>

namespace korvane::channel_membership {

// The user levels the channel rules compare against: Leech 0, User 1, Moderator 2 and above.
inline constexpr std::uint64_t kUserLevel = 1;
inline constexpr std::uint64_t kModeratorLevel = 2;

}  // namespace korvane::channel_membership
