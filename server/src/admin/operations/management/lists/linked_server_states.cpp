#include "admin/operations/management/lists/linked_server_states.hpp"

#include <algorithm>

#include "ascii_case.hpp"

namespace korvane::admin_management {
namespace {

std::string_view live_phase_word(LiveLinkPhase phase) {
  switch (phase) {
    case LiveLinkPhase::Connecting: return "connecting";
    case LiveLinkPhase::LoggingIn: return "logging_in";
    case LiveLinkPhase::Linked: return "linked";
    case LiveLinkPhase::LinkedVia: return "linked_via";
  }
  return "connecting";
}

}  // namespace

void fill_link_state(LinkedServerRow& row, const LiveLinkStates& states) {
  const std::string host = encoding::ascii_lowercase(row.hostname);
  const auto session = std::ranges::find_if(states.sessions, [&](const LiveLinkSession& candidate) {
    return candidate.port == row.port && encoding::ascii_lowercase(candidate.host) == host;
  });
  row.state_via.reset();
  row.last_error.reset();
  row.announced_name.reset();
  row.last_error_called.reset();
  row.last_error_cause.reset();
  row.user_count.reset();
  row.file_count.reset();
  row.total_bytes.reset();
  row.connected_seconds.reset();
  row.proof_throttle.reset();
  for (const auto& closed : states.proof_throttles) {
    if (std::ranges::find(closed.hosts, host) == closed.hosts.end()) continue;
    row.proof_throttle = closed.throttle;
    break;
  }
  // Two servers under one name link, but neither can tell the other apart from itself: the row
  // says so whatever state the link is in, before any outcome that follows from it.
  const bool name_clash = states.name_clashes.contains(host);
  if (name_clash) row.last_error = "name_clash";
  if (session == states.sessions.end()) {
    row.state = "disconnected";
    if (const auto outcome = states.last_outcomes.find(host); outcome != states.last_outcomes.end() && !name_clash) {
      row.last_error = outcome->second;
      if (const auto name = states.announced_names.find(host); name != states.announced_names.end()) {
        row.announced_name = name->second;
      }
      if (const auto detail = states.outcome_details.find(host); detail != states.outcome_details.end()) {
        row.last_error_called = detail->second.called;
        if (!detail->second.cause.empty()) row.last_error_cause = detail->second.cause;
      }
    }
    return;
  }
  row.state = std::string(live_phase_word(session->phase));
  if (session->phase == LiveLinkPhase::LinkedVia) row.state_via = session->via;
  if (session->statistics) {
    row.user_count = session->statistics->users;
    row.file_count = session->statistics->files;
    row.total_bytes = session->statistics->bytes;
  }
  if (session->phase == LiveLinkPhase::Linked) row.connected_seconds = session->connected_seconds;
}

}  // namespace korvane::admin_management
