#pragma once
// The text that channel notices use to describe a change of a channel's mode flags.

#include <cstdint>
#include <string>

namespace korvane::session_registry {

// " +PRIVATE -TOPIC" and so on: one item per changed mode, each with its own leading space, in
// the order PRIVATE, MODERATED, TOPIC, REGISTERED. Other bits are ignored.
std::string format_channel_mode_changes(std::uint64_t old_modes, std::uint64_t new_modes);

}  // namespace korvane::session_registry
