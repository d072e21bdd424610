#include "network/client_session/lifecycle/session_exit_reason.hpp"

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

}  // namespace korvane::open_nap_session
