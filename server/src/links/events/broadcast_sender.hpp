#pragma once
// Who sent a link event in the name of a remote user, checked against the remote-user
// directory: the name before the payload's first space must be a user this very link session
// reports for the event's server, spelled as the directory spells it. For the privileged
// commands of remote users the sender's level must also allow the command.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "links/events/link_event.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::link_events {

// The payload split at its first space: the sender's name (never empty) and everything after
// the space (possibly empty). None when the payload is empty, has no space or begins with it.
struct SenderAndArguments {
  std::string_view sender;
  std::string_view arguments;
};
std::optional<SenderAndArguments> split_sender(std::string_view payload);

// Whether a directory entry is the user the event names: the same spelling byte for byte,
// reported for the event's server through the event's link session. The directory keeps the
// server as the user's server id and the session as its link; this is the one place that maps
// them onto an event.
bool reported_by(const remote_user_directory::RemoteUser& user, std::string_view name, const LinkEvent& event);

// The remote user named `name` when the event's link session reports it exactly; none when the
// directory is absent or poisoned, or the user is unknown or reported otherwise.
std::optional<remote_user_directory::RemoteUser> find_reporting_user(
    const remote_user_directory::RemoteUserDirectory* directory, std::string_view name, const LinkEvent& event);

struct BroadcastSender {
  std::uint64_t level = 0;
  std::string name;  // decoded
  server_link::LinkGeneration generation = 0;
  std::uint32_t link_id = 0;
};

enum class SenderCheckError : std::uint8_t {
  InvalidPayload = 0,
  InvalidSenderEncoding = 1,
  InvalidTextEncoding = 2,
  RemoteDirectoryUnavailable = 3,
  UnknownSender = 4,
  SenderSpellingMismatch = 5,
  SenderRouteMismatch = 6,
  InsufficientLevel = 7,
};

std::string_view error_id(SenderCheckError error);
// What a branch answers for a failed check.
LinkEventDisposition disposition_of(SenderCheckError error);

// The level a broadcast command's sender needs; none for a type that is no such command.
std::optional<std::uint64_t> required_sender_level(std::uint16_t type);

// The checks in order: split, sender text, argument text, directory, spelling, route, level.
// Takes the directory lock for one lookup; a null directory counts as unavailable.
std::expected<BroadcastSender, SenderCheckError> resolve_broadcast_sender(
    const remote_user_directory::RemoteUserDirectory* directory, const LinkEvent& event);

// The diagnostic line of a failed check: `code` (for example
// "KORVANE_LINK_PRIVILEGED_BROADCAST_DROPPED"), the error id, the type, the event's server and
// its link session, ending in a line feed.
std::string sender_check_line(std::string_view code, SenderCheckError error, const LinkEvent& event);

inline constexpr std::string_view kPrivilegedBroadcastDropped = "KORVANE_LINK_PRIVILEGED_BROADCAST_DROPPED";
inline constexpr std::string_view kPrivilegedTargetDropped = "KORVANE_LINK_PRIVILEGED_TARGET_DROPPED";

}  // namespace korvane::link_events
