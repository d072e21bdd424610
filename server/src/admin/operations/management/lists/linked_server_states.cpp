#include "admin/operations/management/lists/linked_server_states.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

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

// The outcome word a caller of the list knows for each finer word the link runtime records: the
// six words pass as they are.
std::string coarse_outcome_word(std::string_view word) {
  static constexpr std::pair<std::string_view, std::string_view> kCoarse[] = {
      {"closed_after_login", "remote_closed"},  // the called server closed before any challenge
      {"closed_after_proof", "auth_failed"},    // it closed on this server's answer to its challenge
      {"no_login_reply", "lost"},               // it said nothing within the handshake time
      {"password_mismatch", "auth_failed"},
      {"address_mismatch", "auth_failed"},
      {"renamed", "auth_failed"},  // it is not the server its row names
      {"ended_by_peer", "remote_closed"},  // it asked this server to let the link go
      {"row_off_or_missing", "refused"},   // it said so in its refusal
      {"closed_after_answer", "remote_closed"},  // it called, and closed the call on this server's answer
  };
  for (const auto& [fine, coarse] : kCoarse) {
    if (word == fine) return std::string(coarse);
  }
  return std::string(word);
}

}  // namespace

void fill_link_state(LinkedServerRow& row, const LiveLinkStates& states) {
  const std::string host = encoding::ascii_lowercase(row.hostname);
  const auto session = std::ranges::find_if(states.sessions, [&](const LiveLinkSession& candidate) {
    return candidate.port == row.port && encoding::ascii_lowercase(candidate.host) == host;
  });
  row.state_via.reset();
  row.last_error.reset();
  row.last_error_detail.reset();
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
  // Two servers under one name link, but neither can tell the other apart from itself: the
  // detail says so whatever state the link is in, before any outcome that follows from it.
  // lastError keeps to the six outcome words, and only without a session.
  const bool name_clash = states.name_clashes.contains(host);
  if (name_clash) row.last_error_detail = "name_clash";
  if (session == states.sessions.end()) {
    row.state = "disconnected";
    if (const auto outcome = states.last_outcomes.find(host); outcome != states.last_outcomes.end()) {
      row.last_error = coarse_outcome_word(outcome->second);
      if (name_clash) return;
      row.last_error_detail = outcome->second;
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
