#include "open_nap_session/session_exit_reason.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace korvane::open_nap_session {
namespace {

constexpr std::array<std::string_view, 14> kKindNames{
    "PeerClosed",       "Shutdown",         "Backpressure",   "GhostKill",
    "StatsPushFull",    "LoginTimeout",     "Rejected",       "EventQueueClosed",
    "EventQueueFull",   "AuthenticationChannelClosed",        "RegisteredLoginRejected",
    "RegistryCleanupFailed", "ShareCleanupFailed",            "Io"};

constexpr std::array<std::string_view, 7> kLoginRejectionNames{
    "InvalidLogin", "AccountNotFound", "AccountDisabled", "WrongPassword",
    "DuplicateUsername", "Infrastructure", "Encoding"};

std::string rejection_text(const RejectionKind& kind) {
  if (const auto* wrong = std::get_if<WrongMessageType>(&kind)) {
    return fmt::format("WrongMessageType {{ message_type: {} }}", wrong->message_type);
  }
  if (std::holds_alternative<MalformedLogin>(kind)) return "MalformedLogin";
  if (std::holds_alternative<Framing>(kind)) return "Framing";
  return "SecondLogin";
}

}  // namespace

std::string to_string(const SessionExitReason& reason) {
  const std::string_view name = kKindNames[static_cast<std::size_t>(reason.kind)];
  if (reason.kind == SessionExitReason::Kind::Rejected) {
    return fmt::format("{}({})", name, rejection_text(reason.rejection));
  }
  if (reason.kind == SessionExitReason::Kind::RegisteredLoginRejected) {
    return fmt::format("{}({})", name, kLoginRejectionNames[static_cast<std::size_t>(reason.login_rejection)]);
  }
  return std::string(name);
}

std::optional<std::string> abnormal_close_reason_id(const SessionExitReason& reason) {
  using Kind = SessionExitReason::Kind;
  switch (reason.kind) {
    case Kind::PeerClosed:
    case Kind::Shutdown:
    case Kind::GhostKill:
    case Kind::LoginTimeout:
    case Kind::RegisteredLoginRejected:
      return std::nullopt;
    case Kind::Backpressure: return "backpressure";
    case Kind::StatsPushFull: return "stats-push-full";
    case Kind::EventQueueClosed: return "event-queue-closed";
    case Kind::EventQueueFull: return "event-queue-full";
    case Kind::AuthenticationChannelClosed: return "authentication-channel-closed";
    case Kind::RegistryCleanupFailed: return "registry-cleanup-failed";
    case Kind::ShareCleanupFailed: return "share-cleanup-failed";
    case Kind::Io: return "io";
    case Kind::Rejected: break;
  }
  if (const auto* wrong = std::get_if<WrongMessageType>(&reason.rejection)) {
    return fmt::format("wrong-message-type message_type={}", wrong->message_type);
  }
  if (std::holds_alternative<MalformedLogin>(reason.rejection)) return "malformed-login";
  if (std::holds_alternative<Framing>(reason.rejection)) return "framing";
  return std::nullopt;  // SecondLogin
}

}  // namespace korvane::open_nap_session
