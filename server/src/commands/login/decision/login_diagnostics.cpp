#include "commands/login/decision/login_diagnostics.hpp"

#include <fmt/format.h>

#include "dotted_quad.hpp"

namespace korvane::login {
namespace {

constexpr std::uint8_t kModeratorLevel = 2;

// A LAN client: private or local, and the unspecified addresses 0.0.0.0 and :: as well.
bool is_lan_address(const accounts::LoginAddress& judged) {
  return accounts::is_private_or_local_address(judged) || judged == accounts::LoginAddress() ||
         judged == accounts::LoginAddress::v6({});
}

}  // namespace

Local2GlobalOutcome resolve_local_to_global_address(const Local2GlobalSettings& settings,
                                                    const std::optional<std::array<std::uint8_t, 4>>& detected,
                                                    const accounts::LoginAddress& client, std::uint8_t level) {
  std::optional<std::array<std::uint8_t, 4>> external = settings.external_address;
  if (external && *external == std::array<std::uint8_t, 4>{}) external.reset();
  if (!external) external = detected;
  if (settings.moderator_only && level < kModeratorLevel) return local2global::NotApplicable{};
  const accounts::LoginAddress judged = client.unmapped();
  const bool local = is_lan_address(judged);
  if (!local) return local2global::NotApplicable{};
  if (external) return local2global::Replaced{client, *external};
  return local2global::Unresolved{client};
}

void log_local2global_resolution(OperationEventSink* events, std::string_view user_name,
                                 const Local2GlobalOutcome& outcome, std::ostream& diagnostics) {
  std::string_view event;
  std::string from;
  std::string to;
  if (const auto* replaced = std::get_if<local2global::Replaced>(&outcome)) {
    event = "local2global.login_notified";
    from = replaced->from.text();
    to = encoding::dotted_quad_text(replaced->to);
    // One write of the whole line: the diagnostics stream is unbuffered.
    diagnostics << fmt::format("KORVANE_LOCAL2GLOBAL_REPLACED user={} from={} to={}\n", user_name, from, to);
  } else if (const auto* unresolved = std::get_if<local2global::Unresolved>(&outcome)) {
    event = "local2global.unknown_external_address";
    from = unresolved->from.text();
    diagnostics << fmt::format("KORVANE_LOCAL2GLOBAL_UNRESOLVED user={} from={}\n", user_name, from);
  } else {
    return;
  }
  if (events != nullptr && !events->record(event, "local2global", user_name, from, to)) {
    diagnostics << "KORVANE_OPERATION_LOG_DEGRADED event=" << event << '\n';
  }
}

std::optional<std::string> log_ghost_probe_outcome(const GhostProbeOutcome& outcome, std::string_view user_text,
                                                   std::string_view ports_text) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.waited).count();
  std::string_view word;
  std::string detail;
  switch (outcome.kind) {
    case 0: word = "DECLINED"; detail = fmt::format("pong_ms={}", ms); break;
    case 1: word = "NO_PONG"; detail = fmt::format("waited_ms={} reason=timeout", ms); break;
    case 2: word = "NO_PONG"; detail = "waited_ms=0 reason=full"; break;
    case 3: word = "OLD_ENDED"; detail = fmt::format("waited_ms={}", ms); break;
    case 4: word = "NEW_CLOSED"; detail = fmt::format("waited_ms={}", ms); break;
    case 6: word = "DECLINED"; detail = "reason=never_answered_ping"; break;
    default: return std::nullopt;
  }
  return fmt::format("KORVANE_GHOST_RECLAIM_{} {} {} {}", word, user_text, detail, ports_text);
}

}  // namespace korvane::login
