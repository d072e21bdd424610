#pragma once
// The friend list command 8115 (an operator's list of users whose logins are announced) and
// message 0, a plain error text. Pure codecs for sessions and command execution.

#include <cstddef>
#include <expected>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

inline constexpr std::string_view kFriendsUsage =
    "Proper syntax: >admin friends add|remove|list [user]";

enum class FriendAction { Add, Remove, List };

struct FriendCommand {
  FriendAction action = FriendAction::List;
  Bytes user;  // an owned copy; empty for List
};

// Both are answered with the usage text.
enum class FriendRefusal { MissingArgument, UnknownCommand };

Decoded<FriendCommand, FriendRefusal> decode_friend_command(const WireMessage& message);

// Message 0 carrying the text (already in the recipient's wire encoding).
[[nodiscard]] std::expected<Bytes, FrameError> encode_login_error(std::string_view text,
                                                                  std::size_t max_payload);

}  // namespace korvane::protocol
