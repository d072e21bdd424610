#include "links/services/link_status_views.hpp"

#include <expected>
#include <utility>

#include "ascii_case.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::link_services {
namespace {

using server_link::LinkServerDirectory;
using server_link::ServerAnnouncement;

// The word a dialled peer of this build gives for its refusal of a call it has no row on for.
constexpr std::string_view kRowOffOrMissing = "row_off_or_missing";

// The announcements of one direct link by link id: its own, then those announced through it.
std::map<std::int32_t, const ServerAnnouncement*> index_by_link_id(const ServerAnnouncement& own,
                                                                   const std::vector<ServerAnnouncement>& behind) {
  std::map<std::int32_t, const ServerAnnouncement*> index{{own.link_id, &own}};
  for (const auto& server : behind) index.emplace(server.link_id, &server);
  return index;
}

const ServerAnnouncement* parent_of(const std::map<std::int32_t, const ServerAnnouncement*>& index,
                                    const ServerAnnouncement& server) {
  const auto parent = index.find(server.parent_link_id);
  return parent == index.end() ? nullptr : parent->second;
}

NetworkServerEntry network_entry(const ServerAnnouncement& server, const ServerAnnouncement* parent) {
  NetworkServerEntry entry{server.host, server.alias, server.software, std::nullopt, std::nullopt,
                           server.link_id, 0, server.port, server.alias_flag};
  if (parent != nullptr) {
    entry.parent_host = parent->host;
    entry.parent_alias = parent->alias;
  }
  return entry;
}

// What the statistics hold for a server under the link that carries it (none for no record, or
// one with a negative figure); an error when the store cannot be read.
std::expected<std::optional<LinkedServerStats>, remote_user_directory::DirectoryError> stats_of(
    const remote_user_directory::RemoteUserDirectory& statistics, std::int32_t link_id,
    server_link::LinkGeneration generation) {
  return statistics.remote_server_stats(link_id, generation);
}

std::chrono::nanoseconds elapsed_since(server_link::LinkClock::time_point start, server_link::LinkClock::time_point now) {
  return now < start ? std::chrono::nanoseconds::zero() : std::chrono::duration_cast<std::chrono::nanoseconds>(now - start);
}

// What the event behind a status tells the operator, where it tells more than the status. A
// dialled peer sends no refusal, so its outcome is only what the wire showed: whether it closed
// before asking for a proof, after it, or sent nothing in time. A caller whose proof failed here
// holds another password, one whose address its name does not resolve to is checked by address; a
// dialled peer that answered under another name was renamed; a caller that closed its call on this
// server's answer did not take it.
std::optional<LinkAttemptOutcome> status_outcome(const server_link::LinkHostStatus& status) {
  using enum server_link::LinkTopologyEventKind;
  using server_link::LinkLoginEnd;
  if (status.kind == linkNoReply) {
    switch (status.login_end) {
      case LinkLoginEnd::ClosedAfterLogin: return LinkAttemptOutcome::ClosedAfterLogin;
      case LinkLoginEnd::ClosedAfterProof: return LinkAttemptOutcome::ClosedAfterProof;
      case LinkLoginEnd::NoReply: return LinkAttemptOutcome::NoLoginReply;
    }
  }
  if (status.kind == linkInvalidPassword) return LinkAttemptOutcome::PasswordMismatch;
  if (status.kind == linkInvalidIp) return LinkAttemptOutcome::AddressMismatch;
  if (status.kind == linkRenamed) return LinkAttemptOutcome::Renamed;
  // A caller that did not take what this server answered (its row names this server otherwise)
  // closed the call: each such call is its row's newest outcome, past an earlier end of the link.
  if (status.kind == linkUntaken) return LinkAttemptOutcome::ClosedAfterAnswer;
  if (status.kind == linkRefused && status.error_word == kRowOffOrMissing) return LinkAttemptOutcome::RowOffOrMissing;
  switch (status.status) {
    case 0: return LinkAttemptOutcome::Unreachable;
    case 1: return LinkAttemptOutcome::Refused;
    case 2: return LinkAttemptOutcome::AuthFailed;
    default: return std::nullopt;
  }
}

std::optional<LinkAttemptOutcome> departure_outcome(server_link::LinkEndKind kind) {
  using server_link::LinkEndKind;
  switch (kind) {
    case LinkEndKind::Ended: return LinkAttemptOutcome::Lost;
    case LinkEndKind::RemoteDisconnect: return LinkAttemptOutcome::RemoteClosed;
    // The other server asked this one to let it go: its operator ended the link, not this one's.
    case LinkEndKind::PeerWithdrawal:
    case LinkEndKind::PeerKill: return LinkAttemptOutcome::EndedByPeer;
    case LinkEndKind::OperatorDisconnect: return LinkAttemptOutcome::Operator;
    case LinkEndKind::Shutdown:
    case LinkEndKind::Superseded:
    case LinkEndKind::Untaken: break;  // told by its own event, linkUntaken
  }
  return std::nullopt;
}

struct NewestOutcome {
  server_link::LinkClock::time_point at;
  LinkAttemptOutcome outcome;
  std::optional<LinkOutcomeDetail> detail;
};

// Each host's newest outcome: the recorded statuses and the departures (the oldest first), a later
// one replacing an earlier one; a status of this server's dial comes with what it called.
void fill_newest_outcomes(const server_link::LinkState& state, LinkStatusSnapshot& snapshot) {
  std::map<std::string, NewestOutcome> newest;
  const auto offer = [&](std::string host, NewestOutcome offered) {
    const auto [entry, added] = newest.try_emplace(std::move(host), offered);
    if (!added && entry->second.at <= offered.at) entry->second = std::move(offered);
  };
  for (const auto& [host, status] : state.link_status_by_host) {
    const auto outcome = status_outcome(status);
    if (!outcome) continue;
    std::optional<LinkOutcomeDetail> detail;
    if (!status.called.empty()) detail = LinkOutcomeDetail{status.called, status.error_word};
    offer(host, NewestOutcome{status.at, *outcome, std::move(detail)});
  }
  for (const auto& departure : state.departures) {
    if (const auto outcome = departure_outcome(departure.reason.kind)) {
      offer(encoding::ascii_lowercase(departure.host), NewestOutcome{departure.at, *outcome, std::nullopt});
    }
  }
  for (auto& [host, entry] : newest) {
    snapshot.last_outcomes.emplace(host, entry.outcome);
    if (entry.detail) snapshot.outcome_details.emplace(host, std::move(*entry.detail));
  }
}

// The whole snapshot from the locked directory and link state; none when a statistics read fails.
std::optional<LinkStatusSnapshot> build_snapshot(const LinkServerDirectory& directory,
                                                 const server_link::LinkState& state,
                                                 const remote_user_directory::RemoteUserDirectory* statistics,
                                                 server_link::LinkClock::time_point now) {
  using StatsRead = std::expected<std::optional<LinkedServerStats>, remote_user_directory::DirectoryError>;
  const auto lookup = [&](std::int32_t link_id, server_link::LinkGeneration generation) -> StatsRead {
    if (statistics == nullptr) return std::optional<LinkedServerStats>();
    return stats_of(*statistics, link_id, generation);
  };
  LinkStatusSnapshot snapshot;
  for (const auto& [name, session] : state.sessions) {
    if (session.state == server_link::LinkSessionState::Displaced) continue;
    const bool synchronized = session.state == server_link::LinkSessionState::Synchronized;
    LinkNameStatus status{synchronized ? LinkNameState::Synchronized : LinkNameState::Starting, std::nullopt,
                          elapsed_since(session.registered_at, now)};
    const auto direct = directory.direct_servers.find(name);
    if (synchronized && direct != directory.direct_servers.end()) {
      auto stats = lookup(direct->second.announcement.link_id, direct->second.generation);
      if (!stats) return std::nullopt;
      status.stats = *stats;
    }
    snapshot.link_states.emplace(name, std::move(status));
  }
  for (const auto& [name, pending] : state.pending_peers) {
    snapshot.link_states.emplace(name, LinkNameStatus{});
  }
  for (const auto& [name, behind] : directory.servers_via) {
    const auto direct = directory.direct_servers.find(name);
    if (direct == directory.direct_servers.end()) continue;
    const ServerAnnouncement& own = direct->second.announcement;
    const auto index = index_by_link_id(own, behind);
    for (const auto& server : behind) {
      auto stats = lookup(server.link_id, direct->second.generation);
      if (!stats) return std::nullopt;
      const ServerAnnouncement* parent = parent_of(index, server);
      snapshot.relayed_servers.push_back(
          RelayedServerStatus{server.host, server.port, *stats, parent != nullptr ? parent->host : own.host});
    }
  }
  snapshot.departures.assign(state.departures.begin(), state.departures.end());
  fill_newest_outcomes(state, snapshot);
  for (const auto& [host, outcome] : snapshot.last_outcomes) {
    const auto status = state.link_status_by_host.find(host);
    if (outcome == LinkAttemptOutcome::Renamed && status != state.link_status_by_host.end()) {
      snapshot.announced_names.emplace(host, status->second.server_name);
    }
  }
  snapshot.name_clashes = state.name_clash_hosts;
  return snapshot;
}

// The throttle's closed addresses with their end on the wall clock.
std::vector<ProofThrottleStatus> proof_throttles(server_link::LinkRuntime& runtime) {
  const auto steady_now = server_link::ProofThrottle::Clock::now();
  const auto wall_now = std::chrono::system_clock::now();
  std::vector<ProofThrottleStatus> statuses;
  for (auto& closed : runtime.proof_throttle().closed_addresses(steady_now)) {
    const auto left = std::chrono::duration_cast<std::chrono::system_clock::duration>(closed.until - steady_now);
    statuses.push_back(ProofThrottleStatus{std::move(closed.address), wall_now + left, std::move(closed.hosts),
                                           server_link::kFailedProofLimit, server_link::kProofThrottleTime});
  }
  return statuses;
}

}  // namespace

std::vector<NetworkServerEntry> list_network_servers(const LinkServerDirectory& directory) {
  std::vector<NetworkServerEntry> entries;
  for (const auto& [name, direct] : directory.direct_servers) {
    entries.push_back(network_entry(direct.announcement, nullptr));
    const auto behind = directory.servers_via.find(name);
    if (behind == directory.servers_via.end()) continue;
    const auto index = index_by_link_id(direct.announcement, behind->second);
    for (const auto& server : behind->second) entries.push_back(network_entry(server, parent_of(index, server)));
  }
  return entries;
}

rt::Awaitable<std::optional<LinkStatusSnapshot>> read_link_status(
    std::shared_ptr<server_link::LinkRuntime> runtime,
    std::shared_ptr<const remote_user_directory::RemoteUserDirectory> statistics, server_link::LinkClock::time_point now) {
  auto directory = co_await runtime->directory().lock();
  auto state = co_await runtime->link_state().lock();
  auto snapshot = build_snapshot(*directory, *state, statistics.get(), now);
  if (snapshot) snapshot->proof_throttles = proof_throttles(*runtime);
  co_return snapshot;
}

std::optional<LinkStatusSnapshot> snapshot_link_status(
    rt::IoContextRef where, std::shared_ptr<server_link::LinkRuntime> runtime,
    std::shared_ptr<const remote_user_directory::RemoteUserDirectory> statistics) {
  // block_on refuses (fatally) to park an io thread.
  return rt::block_on(where, read_link_status(std::move(runtime), std::move(statistics)));
}

std::optional<LinkStatusSnapshot> blocking_link_status(
    const std::shared_ptr<server_link::LinkRuntime>& runtime,
    const std::shared_ptr<const remote_user_directory::RemoteUserDirectory>& statistics) {
  // The order read_link_status takes them in.
  auto directory = runtime->directory().blocking_lock();
  auto state = runtime->link_state().blocking_lock();
  auto snapshot = build_snapshot(*directory, *state, statistics.get(), server_link::LinkClock::now());
  if (snapshot) snapshot->proof_throttles = proof_throttles(*runtime);
  return snapshot;
}

std::string_view link_attempt_outcome_word(LinkAttemptOutcome outcome) {
  switch (outcome) {
    case LinkAttemptOutcome::Unreachable: return "unreachable";
    case LinkAttemptOutcome::Refused: return "refused";
    case LinkAttemptOutcome::AuthFailed: return "auth_failed";
    case LinkAttemptOutcome::Lost: return "lost";
    case LinkAttemptOutcome::RemoteClosed: return "remote_closed";
    case LinkAttemptOutcome::Operator: return "operator";
    case LinkAttemptOutcome::ClosedAfterLogin: return "closed_after_login";
    case LinkAttemptOutcome::ClosedAfterProof: return "closed_after_proof";
    case LinkAttemptOutcome::NoLoginReply: return "no_login_reply";
    case LinkAttemptOutcome::PasswordMismatch: return "password_mismatch";
    case LinkAttemptOutcome::AddressMismatch: return "address_mismatch";
    case LinkAttemptOutcome::Renamed: return "renamed";
    case LinkAttemptOutcome::EndedByPeer: return "ended_by_peer";
    case LinkAttemptOutcome::RowOffOrMissing: return kRowOffOrMissing;
    case LinkAttemptOutcome::ClosedAfterAnswer: return "closed_after_answer";
  }
  return "lost";
}

std::uint64_t count_linked_servers(const LinkStatusSnapshot& snapshot) {
  std::uint64_t synchronized = 0;
  for (const auto& [name, status] : snapshot.link_states) {
    if (status.state == LinkNameState::Synchronized) ++synchronized;
  }
  return synchronized + snapshot.relayed_servers.size();
}

}  // namespace korvane::link_services
