#include "links/events/broadcast_sender.hpp"

#include <fmt/format.h>

#include "wire_text.hpp"

namespace korvane::link_events {

std::optional<SenderAndArguments> split_sender(std::string_view payload) {
  const std::size_t space = payload.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  return SenderAndArguments{payload.substr(0, space), payload.substr(space + 1)};
}

bool reported_by(const remote_user_directory::RemoteUser& user, std::string_view name, const LinkEvent& event) {
  return user.nickname == name && static_cast<std::uint32_t>(user.server_id) == event.link_id &&
         user.link == event.generation;
}

std::optional<remote_user_directory::RemoteUser> find_reporting_user(
    const remote_user_directory::RemoteUserDirectory* directory, std::string_view name, const LinkEvent& event) {
  if (!directory) return std::nullopt;
  auto found = directory->find_remote_user(name);
  if (!found || !*found || !reported_by(**found, name, event)) return std::nullopt;
  return std::move(**found);
}

std::string_view error_id(SenderCheckError error) {
  switch (error) {
    case SenderCheckError::InvalidPayload: return "invalid-payload";
    case SenderCheckError::InvalidSenderEncoding: return "invalid-sender-encoding";
    case SenderCheckError::InvalidTextEncoding: return "invalid-text-encoding";
    case SenderCheckError::RemoteDirectoryUnavailable: return "remote-directory-unavailable";
    case SenderCheckError::UnknownSender: return "unknown-sender";
    case SenderCheckError::SenderSpellingMismatch: return "sender-spelling-mismatch";
    case SenderCheckError::SenderRouteMismatch: return "sender-route-mismatch";
    case SenderCheckError::InsufficientLevel: return "insufficient-level";
  }
  return "unknown";
}

LinkEventDisposition disposition_of(SenderCheckError error) {
  switch (error) {
    case SenderCheckError::InvalidSenderEncoding:
    case SenderCheckError::InvalidTextEncoding:
    case SenderCheckError::RemoteDirectoryUnavailable: return LinkEventDisposition::Rejected;
    case SenderCheckError::InsufficientLevel: return LinkEventDisposition::Applied;
    case SenderCheckError::InvalidPayload:
    case SenderCheckError::UnknownSender:
    case SenderCheckError::SenderSpellingMismatch:
    case SenderCheckError::SenderRouteMismatch: break;
  }
  return LinkEventDisposition::CloseLink;
}

std::optional<std::uint64_t> required_sender_level(std::uint16_t type) {
  switch (type) {
    case 606:
    case 610:
    case 611:
    case 622:
    case 623:
    case 625:
    case 627:
    case 652:
    case 8124:
    case 10200: return 2;
    case 613:
    case 628:
    case 753: return 3;
    case 701:
    case 10203: return 0;
    default: return std::nullopt;
  }
}

std::expected<BroadcastSender, SenderCheckError> resolve_broadcast_sender(
    const remote_user_directory::RemoteUserDirectory* directory, const LinkEvent& event) {
  const auto split = split_sender(event.message.payload.view());
  if (!split || split->arguments.empty()) return std::unexpected(SenderCheckError::InvalidPayload);
  std::optional<std::string> sender = protocol::decode_wire_text(split->sender, is_utf8(event));
  if (!sender) return std::unexpected(SenderCheckError::InvalidSenderEncoding);
  if (!protocol::decode_wire_text(split->arguments, is_utf8(event))) {
    return std::unexpected(SenderCheckError::InvalidTextEncoding);
  }
  if (!directory) return std::unexpected(SenderCheckError::RemoteDirectoryUnavailable);
  auto found = directory->find_remote_user(*sender);
  if (!found) return std::unexpected(SenderCheckError::RemoteDirectoryUnavailable);
  if (!*found) return std::unexpected(SenderCheckError::UnknownSender);
  const remote_user_directory::RemoteUser& user = **found;
  if (user.nickname != *sender) return std::unexpected(SenderCheckError::SenderSpellingMismatch);
  if (!reported_by(user, *sender, event)) return std::unexpected(SenderCheckError::SenderRouteMismatch);
  const std::optional<std::uint64_t> needed = required_sender_level(event.message.type);
  if (!needed) return std::unexpected(SenderCheckError::InvalidPayload);
  if (user.level < *needed) return std::unexpected(SenderCheckError::InsufficientLevel);
  return BroadcastSender{user.level, std::move(*sender), event.generation, event.link_id};
}

std::string sender_check_line(std::string_view code, SenderCheckError error, const LinkEvent& event) {
  return fmt::format("{} error_id={} message_type={} origin={} generation=LinkGeneration({})\n", code,
                     error_id(error), event.message.type, static_cast<std::int32_t>(event.link_id),
                     event.generation);
}

}  // namespace korvane::link_events
