#include "network/client_session/lifecycle/session_end.hpp"

#include <fmt/format.h>

#include <sstream>
#include <utility>
#include <variant>

#include "rt/runtime/blocking.hpp"
#include "shares/runtime/share_session.hpp"
#include "shares/runtime/share_writer_queue.hpp"

namespace korvane::open_nap_session {

namespace sr = session_registry;
using Kind = SessionExitReason::Kind;

namespace {

// The mark another task left on the entry, when it matters: only a plain stop (Shutdown or
// Backpressure) becomes a statistics-push kill or a ghost kill.
SessionExitReason refine_by_termination_mark(SessionEndState& state, SessionExitReason reason) {
  if (!state.registration) return reason;
  if (reason.kind != Kind::Shutdown && reason.kind != Kind::Backpressure) return reason;
  const auto mark = state.registration->read_close_request();
  if (!mark || mark->code == sr::kCloseRequestNone) return reason;
  if (mark->code == sr::kCloseRequestStatsPush) return SessionExitReason::of(Kind::StatsPushFull);
  state.ghost_data = *mark;
  return SessionExitReason::of(Kind::GhostKill);
}

bool ends_login_quietly(const SessionExitReason& reason) {
  return reason.kind == Kind::Shutdown || reason.kind == Kind::RegisteredLoginRejected;
}

// The logical disconnect and the persist step, each logged on failure; the registration is
// released (with its retry hand-off) and dropped whatever happened. True when a step failed.
bool clean_registry(SessionEndState& state, const SessionEndSteps& steps, std::string_view context) {
  auto& registration = *state.registration;
  bool failed = false;
  if (auto withdrawn = registration.withdraw_registration(); withdrawn && !*withdrawn) {
    write_session_line(steps.write_line,
                       fmt::format("KORVANE_SESSION_CLEANUP_FAILED {} operation=logical-disconnect error={}", context,
                                   sr::to_string(withdrawn->error())));
    failed = true;
  }
  auto persisted = steps.persist_cleanup ? steps.persist_cleanup(registration) : sr::cleanup_session(registration);
  if (!persisted) {
    write_session_line(steps.write_line, fmt::format("KORVANE_SESSION_CLEANUP_FAILED {} operation=persist error={}",
                                                     context, sr::to_string(persisted.error())));
    failed = true;
  }
  registration.release();
  return failed;
}

// The user as his entry stands before the end removes it; none for a session that never got
// past its reservation, which nobody was told of.
std::optional<SessionDeparture> departure_of(const sr::SessionRegistration& registration) {
  auto snapshot = registration.registry()->snapshot_session(registration.handle());
  if (!snapshot || !*snapshot) return std::nullopt;
  const auto& identity = (*snapshot)->identity;
  return SessionDeparture{identity.display_name, identity.name_key, identity.cloaked};
}

// The departure told once no live session of the name is left (a newer login of the same name,
// a ghost's successor, tells of its own arrival instead).
void announce_if_gone(const sr::SessionRegistry& registry, const SessionDeparture& departure,
                      const SessionEndSteps& steps) {
  auto others = registry.live_session_ids_of_user(departure.name_key);
  if (!others || !others->empty()) return;
  std::ostringstream lines;
  steps.announce_departure(departure, lines);
  std::istringstream written(lines.str());
  for (std::string line; std::getline(written, line);) write_session_line(steps.write_line, line);
}

// `release` run on the registration (blocking work), then the user's departure told as
// announce_if_gone says; whether `release` failed.
template <class Release>
bool release_telling_departure(sr::SessionRegistration& registration, const SessionEndSteps& steps, Release release) {
  const auto registry = registration.registry();
  const auto departure = steps.announce_departure ? departure_of(registration) : std::nullopt;
  const bool failed = release();
  if (departure) announce_if_gone(*registry, *departure, steps);
  return failed;
}

}  // namespace

rt::Awaitable<void> release_unanswered_login(sr::SessionRegistration& registration, const SessionEndSteps& steps) {
  co_await rt::run_in_place([&] {
    (void)release_telling_departure(registration, steps, [&] {
      registration.release();
      return false;
    });
  });
}

rt::Awaitable<std::expected<void, std::string>> end_client_share_session(std::shared_ptr<shares::ShareSession> session) {
  auto ended = shares::end_share_session(*session);
  if (!ended) co_return std::unexpected(std::string(shares::share_error_id(ended.error())));
  co_return std::expected<void, std::string>();
}

rt::Awaitable<SessionExitReason> finish_session(SessionEndState& state, const SessionEndSteps& steps,
                                                std::string_view log_context, SessionExitReason reason) {
  reason = refine_by_termination_mark(state, reason);
  if (state.phase == SessionPhase::LoginSubmitted && !ends_login_quietly(reason)) {
    write_session_line(steps.write_line, fmt::format("KORVANE_LOGIN_SESSION_ENDED {} before=answer end={}", log_context,
                                                     to_string(reason)));
  }
  const std::string_view context = log_context;
  state.phase = SessionPhase::Closing;

  bool registry_failed = false;
  if (state.registration) {
    // The registry steps take its lifecycle lock and write the account back: blocking work.
    registry_failed = co_await rt::run_in_place([&] {
      return release_telling_departure(*state.registration, steps,
                                       [&] { return clean_registry(state, steps, context); });
    });
    state.registration.reset();
  }

  bool share_failed = false;
  if (auto share = std::exchange(state.share_session, nullptr)) {
    if (steps.end_share_session) {
      auto ended = co_await steps.end_share_session(std::move(share));
      if (!ended) {
        write_session_line(steps.write_line,
                           fmt::format("KORVANE_SHARE_SESSION_CLEANUP_FAILED {} error_id={}", context, ended.error()));
        share_failed = true;
      }
    }
  }

  if (registry_failed) co_return SessionExitReason::of(Kind::RegistryCleanupFailed);
  if (share_failed) co_return SessionExitReason::of(Kind::ShareCleanupFailed);
  co_return reason;
}

std::optional<std::string_view> abnormal_close_reason_id(const SessionExitReason& reason) {
  switch (reason.kind) {
    case Kind::Backpressure: return "backpressure";
    case Kind::StatsPushFull: return "stats-push-full";
    case Kind::EventQueueClosed: return "event-queue-closed";
    case Kind::EventQueueFull: return "event-queue-full";
    case Kind::AuthenticationChannelClosed: return "authentication-channel-closed";
    case Kind::RegistryCleanupFailed: return "registry-cleanup-failed";
    case Kind::ShareCleanupFailed: return "share-cleanup-failed";
    case Kind::Io: return "io";
    case Kind::Rejected:
      if (std::holds_alternative<WrongMessageType>(reason.rejection)) return "wrong-message-type";
      if (std::holds_alternative<MalformedLogin>(reason.rejection)) return "malformed-login";
      if (std::holds_alternative<Framing>(reason.rejection)) return "framing";
      return std::nullopt;  // SecondLogin
    case Kind::PeerClosed:
    case Kind::Shutdown:
    case Kind::GhostKill:
    case Kind::LoginTimeout:
    case Kind::RegisteredLoginRejected: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> abnormal_close_line(const SessionExitReason& reason, std::string_view log_context) {
  const auto id = abnormal_close_reason_id(reason);
  if (!id) return std::nullopt;
  auto line = fmt::format("KORVANE_SESSION_CLOSED_ABNORMALLY {} reason={}", log_context, *id);
  if (const auto* wrong = std::get_if<WrongMessageType>(&reason.rejection); wrong && reason.kind == Kind::Rejected) {
    line += fmt::format(" message_type={}", wrong->message_type);
  }
  return line;
}

}  // namespace korvane::open_nap_session
