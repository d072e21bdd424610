#pragma once
// Small pieces around an accepted login: whether a LAN client's address is replaced by the
// server's external IPv4 address where others see it (with its diagnostic line and operation
// event), and the one-line report of a ghost-reclaim liveness probe.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "storage/accounts/login_address.hpp"

namespace korvane::login {

struct Local2GlobalSettings {
  std::optional<std::array<std::uint8_t, 4>> external_address;  // the fixed one; none: not set
  bool moderator_only = false;
};

namespace local2global {
struct Replaced {
  accounts::LoginAddress from;
  std::array<std::uint8_t, 4> to{};
  friend bool operator==(const Replaced&, const Replaced&) = default;
};
struct Unresolved {
  accounts::LoginAddress from;
  friend bool operator==(const Unresolved&, const Unresolved&) = default;
};
struct NotApplicable {
  friend bool operator==(const NotApplicable&, const NotApplicable&) = default;
};
}  // namespace local2global
using Local2GlobalOutcome = std::variant<local2global::Replaced, local2global::Unresolved, local2global::NotApplicable>;

// The external address is the fixed one, else the one last detected at run time. A LAN client
// (private, loopback, link-local, unspecified; IPv6 ULA, link-local, ::1, ::; an IPv4-mapped
// address judged as IPv4) is Replaced when one is known, else Unresolved; with moderator_only,
// users below Moderator are NotApplicable, as are public addresses.
Local2GlobalOutcome resolve_local_to_global_address(const Local2GlobalSettings& settings,
                                                    const std::optional<std::array<std::uint8_t, 4>>& detected,
                                                    const accounts::LoginAddress& client, std::uint8_t level);

// Where operation events go; answers whether the hand-over worked.
class OperationEventSink {
 public:
  virtual ~OperationEventSink() = default;
  virtual bool record(std::string_view event, std::string_view category, std::string_view user,
                      std::string_view from, std::string_view to) = 0;
};

// "KORVANE_LOCAL2GLOBAL_REPLACED user=... from=... to=..." with the event
// "local2global.login_notified", or "KORVANE_LOCAL2GLOBAL_UNRESOLVED user=... from=..." with
// "local2global.unknown_external_address"; nothing for NotApplicable. A failed hand-over writes
// "KORVANE_OPERATION_LOG_DEGRADED event=<event>". `events` may be null.
void log_local2global_resolution(OperationEventSink* events, std::string_view user_name,
                                 const Local2GlobalOutcome& outcome, std::ostream& diagnostics);

// The outcome of a ghost-reclaim probe: kind 0 to 6 and the time waited.
struct GhostProbeOutcome {
  std::uint8_t kind = 0;
  std::chrono::nanoseconds waited{0};
};

// "KORVANE_GHOST_RECLAIM_<OUTCOME> <user text> <detail> <ports text>"; none for kind 5 (and for
// a kind above 6).
std::optional<std::string> log_ghost_probe_outcome(const GhostProbeOutcome& outcome, std::string_view user_text,
                                                   std::string_view ports_text);

}  // namespace korvane::login
