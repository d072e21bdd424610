// The login answer applied to the session: a refusal ends it, an acceptance is installed and its
// welcome frames, the login notice and the consent notice are written.
#include "network/client_session/session/client_session.hpp"

#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "network/client_session/session/consent_notice.hpp"
#include "network/client_session/session/ncp/session_waits.hpp"
#include "network/client_session/outbound/outbound_path.hpp"
#include "network/client_session/lifecycle/session_end.hpp"

namespace korvane::open_nap_session {

namespace {

using ExitKind = SessionExitReason::Kind;

// The frames of one answer go out in runs of up to 16 KiB: a list of ten thousand rows costs a
// few hundred writes instead of one write (and one wake-up) per row. A frame larger than that
// is a run of its own.
constexpr std::size_t kAnswerRunBytes = 16384;

}  // namespace

rt::Awaitable<SessionStep> write_session_frames(SessionRecord& record, const std::vector<protocol::Bytes>& frames) {
  std::size_t next = 0;
  while (next < frames.size()) {
    const std::size_t first = next;
    std::size_t bytes = frames[next++].size();
    while (next < frames.size() && bytes + frames[next].size() <= kAnswerRunBytes) bytes += frames[next++].size();
    if (next - first == 1) {
      if (auto failed = co_await write_session_run(record, frames[first])) co_return failed;
      continue;
    }
    std::string joined;
    joined.reserve(bytes);
    for (std::size_t at = first; at < next; ++at) joined.append(frames[at].view());
    const protocol::Bytes run = protocol::Bytes::from_string(std::move(joined));
    if (auto failed = co_await write_session_run(record, run)) co_return failed;
  }
  co_return std::nullopt;
}

rt::Awaitable<SessionStep> apply_login_answer(SessionRecord& record, LoginAnswer answer) {
  switch (answer.kind) {
    case LoginAnswer::Kind::Refused:
      co_return SessionExitReason::login_rejected(answer.rejection);
    case LoginAnswer::Kind::RefusedWithReply:
      if (answer.reply) {
        if (auto failed = co_await write_session_run(record, *answer.reply)) co_return failed;
      }
      co_return SessionExitReason::login_rejected(answer.rejection);
    case LoginAnswer::Kind::Accepted:
      break;
  }
  if (!answer.accepted) co_return SessionExitReason::of(ExitKind::Io);
  LoginAccepted& accepted = *answer.accepted;
  // The session is the user's from here: a client that went away while its login was on its way
  // ends nothing by the welcome it no longer takes, and the commands it sent behind its login are
  // still carried out (see below).
  record.outbound.outlives_peer = true;
  record.logged_in_at = SessionClock::now();
  record.registered.reset();
  if (accepted.registration) record.registered = accepted.registration->handle();
  // Share frames are executed under the registered handle only when the login brought a share
  // session, or when no share runtime serves the session (they are answered as unavailable then).
  record.share_frames_served = record.registered && (accepted.share_session || !record.connection.share_health);
  record.end.share_session = std::move(accepted.share_session);
  record.queue_open = record.registered ? accepted.queue_open : nullptr;
  record.identity = std::move(accepted.identity);
  record.end.registration = std::move(accepted.registration);
  record.channel_list_word = accepted.channel_list_word;
  if (record.registered && record.queue_open) {
    record.outbound.identity = OutboundIdentity{*record.registered, record.queue_open};
    auto* registration = record.end.registration.get();
    record.outbound.clear_termination_mark = [registration] { registration->clear_close_request(); };
  }
  const bool minimal = record.identity && record.identity->minimal_welcome;

  WelcomeItems& welcome = accepted.welcome;
  // The items after the first, in the order they go out.
  std::vector<std::vector<protocol::Bytes>*> rest;
  if (!minimal) {
    rest.push_back(&welcome.second);
    rest.push_back(&welcome.third);
    for (auto& item : welcome.further) rest.push_back(&item);
  }
  if (welcome.trailing) rest.push_back(&*welcome.trailing);
  if (!record.extensions.grant_9230) {
    // Nothing is compressed: the welcome goes out as written, in one run where it fits (a login
    // answered with one send, not one for its acknowledgement and another for what follows).
    for (auto* item : rest) {
      welcome.first.insert(welcome.first.end(), std::make_move_iterator(item->begin()),
                           std::make_move_iterator(item->end()));
    }
    rest.clear();
  }
  // Compression, when granted, starts after the first welcome frames.
  if (auto failed = co_await write_session_frames(record, welcome.first)) co_return failed;
  record.outbound.compression = record.extensions.grant_9230;
  for (const auto* item : rest) {
    if (auto failed = co_await write_session_frames(record, *item)) co_return failed;
  }
  if (record.connection.client_settings) {
    const auto settings = welcome_notice_settings(*record.connection.client_settings);
    auto notice = build_login_notice_frame(settings, minimal, record.utf8, record.connection.max_payload);
    if (notice && *notice) {
      if (auto failed = co_await write_session_run(record, **notice)) co_return failed;
    } else if (notice) {
      write_session_line(record.end_steps().write_line, fmt::format("KORVANE_LOGIN_NOTICE_DEGRADED {} error_id=optional-frame-skipped error={}",
                                     session_log_context(record), notice->error()));
    }
    if (auto failed = co_await send_consent_notice(record, settings)) co_return failed;
  }
  record.end.phase = SessionPhase::LoggedIn;
  co_return std::nullopt;
}

}  // namespace korvane::open_nap_session
