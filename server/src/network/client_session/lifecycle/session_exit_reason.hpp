#pragma once
// Why a connection or client session ended: the result of every connection path. The text form
// is the one the session lines print ("PeerClosed", "Rejected(WrongMessageType { message_type:
// 7 })", "RegisteredLoginRejected(WrongPassword)").

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace korvane::open_nap_session {

struct WrongMessageType {
  std::uint16_t message_type = 0;
  friend bool operator==(const WrongMessageType&, const WrongMessageType&) = default;
};
struct MalformedLogin {
  friend bool operator==(const MalformedLogin&, const MalformedLogin&) = default;
};
struct Framing {
  friend bool operator==(const Framing&, const Framing&) = default;
};
struct SecondLogin {
  friend bool operator==(const SecondLogin&, const SecondLogin&) = default;
};
using RejectionKind = std::variant<WrongMessageType, MalformedLogin, Framing, SecondLogin>;

enum class RegisteredLoginRejection : std::uint8_t {
  InvalidLogin,
  AccountNotFound,
  AccountDisabled,
  WrongPassword,
  DuplicateUsername,
  Infrastructure,
  Encoding,
};

struct SessionExitReason {
  enum class Kind : std::uint8_t {
    PeerClosed,
    Shutdown,
    Backpressure,
    GhostKill,
    StatsPushFull,
    LoginTimeout,
    Rejected,
    EventQueueClosed,
    EventQueueFull,
    AuthenticationChannelClosed,
    RegisteredLoginRejected,
    RegistryCleanupFailed,
    ShareCleanupFailed,
    Io,
  };

  Kind kind = Kind::Io;
  RejectionKind rejection{};                                    // Rejected
  RegisteredLoginRejection login_rejection{};                   // RegisteredLoginRejected

  static SessionExitReason of(Kind kind) { return SessionExitReason{kind, {}, {}}; }
  static SessionExitReason rejected(RejectionKind why) { return SessionExitReason{Kind::Rejected, why, {}}; }
  static SessionExitReason login_rejected(RegisteredLoginRejection why) {
    return SessionExitReason{Kind::RegisteredLoginRejected, {}, why};
  }

  friend bool operator==(const SessionExitReason& a, const SessionExitReason& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Rejected) return a.rejection == b.rejection;
    if (a.kind == Kind::RegisteredLoginRejected) return a.login_rejection == b.login_rejection;
    return true;
  }
};

// The debug form of the reason.
std::string to_string(const SessionExitReason& reason);

}  // namespace korvane::open_nap_session
