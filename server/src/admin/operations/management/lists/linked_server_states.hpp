#pragma once
// What the link runtime knows of its links at one moment, in the words the linked-server list
// shows, and how one configured server's row takes its part of it: the session of the same host
// (ASCII letters compared without case) and port, else the last outcome recorded for the host; and
// an address closed after failed proofs that holds the host back.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "admin/operations/management/lists/management_rows.hpp"
#include "admin/operations/management/lists/read_model.hpp"

namespace korvane::admin_management {

enum class LiveLinkPhase : std::uint8_t { Connecting, LoggingIn, Linked, LinkedVia };

struct LiveLinkStatistics {
  std::uint64_t users = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const LiveLinkStatistics&, const LiveLinkStatistics&) = default;
};

struct LiveLinkSession {
  std::string host;
  std::uint16_t port = 0;
  LiveLinkPhase phase = LiveLinkPhase::Connecting;
  std::optional<std::string> via;                // LinkedVia: the server the link runs through
  std::optional<LiveLinkStatistics> statistics;  // none before the server reported them
  std::optional<std::uint64_t> connected_seconds;  // Linked only
};

struct LiveLinkStates {
  // A host and port may appear twice (a direct session and an announcement behind another
  // link): the first one counts, so direct sessions come first.
  std::vector<LiveLinkSession> sessions;
  // By host, ASCII letters lower-cased: "unreachable", "refused", "auth_failed", "lost",
  // "remote_closed", "operator", "closed_after_login", "closed_after_proof", "no_login_reply",
  // "password_mismatch", "address_mismatch", "renamed", "ended_by_peer", "row_off_or_missing" or
  // "closed_after_answer".
  std::map<std::string, std::string> last_outcomes;
  // By host (lower-cased), for the outcome "renamed": the server name the other server announced.
  std::map<std::string, std::string> announced_names;
  // The hosts (lower-cased) whose last handshake announced this server's own server name.
  std::set<std::string> name_clashes;
  // By host, for an outcome of this server's own dial: the address and port it called, and the
  // word of the system error of a connection that failed (empty otherwise).
  struct OutcomeDetail {
    std::string called;
    std::string cause;
  };
  std::map<std::string, OutcomeDetail> outcome_details;
  // Addresses whose link hellos are closed now, each with the hosts (lower-cased) it holds back.
  struct ClosedAddress {
    LinkProofThrottle throttle;
    std::vector<std::string> hosts;
  };
  std::vector<ClosedAddress> proof_throttles;
};

// The link runtime's states, read on the calling (blocking pool) thread: none when the server
// runs no link runtime (the rows keep no link state), Unavailable when it cannot answer.
using LiveLinkStatesSource = std::function<std::expected<std::optional<LiveLinkStates>, PageError>()>;

// Fills the row's state, stateVia, lastError (one of "unreachable", "refused", "auth_failed",
// "lost", "remote_closed", "operator", without a session only), lastErrorDetail (the outcome's own
// word, or "name_clash" on a row whose peer announces this server's own name, linked or not),
// announcedName, lastErrorCalled, lastErrorCause, userCount,
// fileCount, totalBytes, connectedSeconds
// and proofThrottle (the first closed address that holds the row's host back) from the states;
// leaves every other field alone.
void fill_link_state(LinkedServerRow& row, const LiveLinkStates& states);

}  // namespace korvane::admin_management
