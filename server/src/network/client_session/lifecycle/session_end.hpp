#pragma once
// The one way a client session ends: finish_session settles the final exit reason (a plain
// stop becomes a ghost kill or a statistics-push kill when another task marked the session),
// logs a login that ended before its answer, takes the session out of the registry and ends its
// share session. It writes nothing to the client. The abnormal-close reason ids of the ended
// session are here too.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "network/client_session/lifecycle/session_exit_reason.hpp"
#include "network/client_session/lifecycle/session_lines.hpp"
#include "network/client_session/lifecycle/session_phase.hpp"
#include "rt/awaitable.hpp"
#include "state/session_registry/registry_error.hpp"
#include "state/session_registry/session_entry.hpp"
#include "state/session_registry/lifecycle/session_registration.hpp"

namespace korvane::shares {
class ShareSession;
}

namespace korvane::open_nap_session {

// What the end of a session settles, kept in the session record.
struct SessionEndState {
  // The registry hold of a registered session; none before registration and after the end.
  std::unique_ptr<session_registry::SessionRegistration> registration;
  std::shared_ptr<shares::ShareSession> share_session;  // none when the user has none
  // The ghost data of the newer login that ended this session, for the session-end line.
  std::optional<session_registry::CloseRequest> ghost_data;
  // Last, in the ghost data's tail padding.
  SessionPhase phase = SessionPhase::AwaitingLogin;
};

// A logged-in user who is gone from this server: his name and whether he was cloaked, as his
// entry held them when his session ended.
struct SessionDeparture {
  std::string display_name;
  std::string name_key;
  bool cloaked = false;
};

// The services the end reaches. Every member may be left empty.
struct SessionEndSteps {
  // Completes the registry clean-up after the logical disconnect (blocking; run on the blocking
  // pool). Empty: cleanup_session, the removal of a session without channel membership. The
  // channel session-end step, which leaves the session's channels first, goes here.
  std::function<std::expected<void, session_registry::SessionRegistryError>(session_registry::SessionRegistration&)>
      persist_cleanup;
  // Ends the share session; the error is the share error's id. Empty: no share runtime runs.
  std::function<rt::Awaitable<std::expected<void, std::string>>(std::shared_ptr<shares::ShareSession>)>
      end_share_session;
  // Tells those who follow the user that he left; called once his entry is gone and only when no
  // other live session holds his name. The lines it writes go to write_line. Empty: nobody is
  // told.
  std::function<void(const SessionDeparture&, std::ostream&)> announce_departure;
  SessionLineWriter write_line;  // empty: standard error
};

// The share step of a client session's end: ends the share session; the error is the share
// error's id.
rt::Awaitable<std::expected<void, std::string>> end_client_share_session(std::shared_ptr<shares::ShareSession> session);

// Runs once per session, at whichever point it stops; the result is the session's final reason.
// `log_context` is "user=<name> ip=<address>" (or "user=- ip=<address>"). Sets the phase to
// Closing; afterwards the state holds no registration and no share session. `log_context` is
// not copied: it must outlive the awaiting (a temporary in the co_await's expression does).
rt::Awaitable<SessionExitReason> finish_session(SessionEndState& state, const SessionEndSteps& steps,
                                                std::string_view log_context, SessionExitReason reason);

// The registry entry of a login whose answer the session never took (it ended first) released on
// the blocking pool, and its departure told as at a session's end: the login told the user's
// watchers of the arrival before it sent the answer.
rt::Awaitable<void> release_unanswered_login(session_registry::SessionRegistration& registration,
                                             const SessionEndSteps& steps);

// The reason id of the abnormal-close line ("backpressure", "wrong-message-type", ...); none for
// the reasons that write no such line.
std::optional<std::string_view> abnormal_close_reason_id(const SessionExitReason& reason);

// "KORVANE_SESSION_CLOSED_ABNORMALLY <log context> reason=<id>" (with " message_type=<n>" for a
// wrong message type); none when the reason has no id.
std::optional<std::string> abnormal_close_line(const SessionExitReason& reason, std::string_view log_context);

}  // namespace korvane::open_nap_session
