#pragma once
// Read-only views of the link network for other parts of the server: every server known
// through the links (read under the directory lock its caller holds), and the status of the
// links with the statistics each linked server last reported, either awaited or, for code
// outside the async runtime, run to its end on the calling thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/runtime/link_directory.hpp"
#include "links/runtime/link_runtime.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::link_services {

struct NetworkServerEntry {
  std::string host;
  std::string alias;
  std::string software;
  std::optional<std::string> parent_host;  // the server it is announced under, when known
  std::optional<std::string> parent_alias;
  std::int32_t link_id = 0;
  std::int32_t reserved = 0;  // always 0
  std::uint16_t port = 0;
  std::uint8_t alias_flag = 0;
  friend bool operator==(const NetworkServerEntry&, const NetworkServerEntry&) = default;
};

// Each direct link's own announcement in link-name order, followed by the servers announced
// through it in their order, each with the server its parent link id names under that link.
std::vector<NetworkServerEntry> list_network_servers(const server_link::LinkServerDirectory& directory);

// Users, files and bytes a linked server last reported; a record with a negative figure counts
// as absent.
using LinkedServerStats = remote_user_directory::ServerStatsValues;

enum class LinkNameState : std::uint8_t { Reserved = 0, Starting = 1, Synchronized = 2 };

struct RelayedServerStatus {
  std::string host;
  std::uint16_t port = 0;
  std::optional<LinkedServerStats> stats;
  std::string parent_host;  // the direct server's own host when the parent is not known
  friend bool operator==(const RelayedServerStatus&, const RelayedServerStatus&) = default;
};

struct LinkNameStatus {
  LinkNameState state = LinkNameState::Reserved;
  std::optional<LinkedServerStats> stats;          // synchronized links only
  std::optional<std::chrono::nanoseconds> elapsed;  // since the session registered; none for a reservation
  friend bool operator==(const LinkNameStatus&, const LinkNameStatus&) = default;
};

// How the last attempt of a configured host ended, as the console lists it.
enum class LinkAttemptOutcome : std::uint8_t {
  Unreachable,
  Refused,
  AuthFailed,
  Lost,
  RemoteClosed,
  Operator,
  ClosedAfterLogin,  // the dialled peer closed the link before any challenge
  ClosedAfterProof,  // the dialled peer closed the link once this server had answered its challenge
  NoLoginReply,      // the dialled peer sent nothing within the handshake time
  PasswordMismatch,  // a caller's proof did not verify here
  AddressMismatch,   // a caller checked by address came from another one
  Renamed,           // the dialled peer announced another server name than its row's
  EndedByPeer,       // the other server asked this one to let the link go: its operator or settings ended it
  RowOffOrMissing,   // the dialled peer, of this build, refused: its row for this server is switched off or missing
  ClosedAfterAnswer, // a caller closed its call once this server had answered, before the link was made
};
std::string_view link_attempt_outcome_word(LinkAttemptOutcome outcome);

// What the sentence of an outcome names beside its word: the address and port this server's dial
// called, and the word of the system error of a failed connection ("connection_refused").
struct LinkOutcomeDetail {
  std::string called;
  std::string error_word;
  friend bool operator==(const LinkOutcomeDetail&, const LinkOutcomeDetail&) = default;
};

// An address whose link hellos are closed after too many failed proofs: until when (wall clock),
// the hosts (ASCII letters lower-cased) whose proofs failed or hellos were closed from it, and the
// rule that closed it.
struct ProofThrottleStatus {
  std::string address;
  std::chrono::system_clock::time_point until;
  std::vector<std::string> hosts;
  std::size_t failed_proofs = 0;
  std::chrono::seconds closed_for{0};
  friend bool operator==(const ProofThrottleStatus&, const ProofThrottleStatus&) = default;
};

struct LinkStatusSnapshot {
  std::vector<RelayedServerStatus> relayed_servers;
  std::map<std::string, LinkNameStatus> link_states;  // by link name
  std::vector<server_link::LinkDeparture> departures;
  // By host (ASCII letters lower-cased): the newer of the host's last refusal or failure and its
  // last departure that says why it went (a shutdown or a replaced announcement says nothing).
  std::map<std::string, LinkAttemptOutcome> last_outcomes;
  // By host, for the hosts whose last outcome is Renamed: the server name the peer announced.
  std::map<std::string, std::string> announced_names;
  // The hosts whose last handshake announced this server's own server name.
  std::set<std::string> name_clashes;
  // By host, for the last outcomes of a dial of this server: what their sentences name.
  std::map<std::string, LinkOutcomeDetail> outcome_details;
  // The addresses whose link hellos are closed now after failed proofs, each with the hosts it
  // held back, in address order.
  std::vector<ProofThrottleStatus> proof_throttles;
};

// Under the directory lock, then the link-state lock. None when the statistics cannot be read.
rt::Awaitable<std::optional<LinkStatusSnapshot>> read_link_status(
    std::shared_ptr<server_link::LinkRuntime> runtime,
    std::shared_ptr<const remote_user_directory::RemoteUserDirectory> statistics,
    server_link::LinkClock::time_point now = server_link::LinkClock::now());

// read_link_status run to its end on the calling thread, which parks meanwhile. Only for threads
// outside the async runtime: called on an io thread it ends the process.
std::optional<LinkStatusSnapshot> snapshot_link_status(
    rt::IoContextRef where, std::shared_ptr<server_link::LinkRuntime> runtime,
    std::shared_ptr<const remote_user_directory::RemoteUserDirectory> statistics);

// read_link_status for a plain thread (a blocking pool job): it waits for each lock in turn
// instead of awaiting it. Fatal on an io thread.
std::optional<LinkStatusSnapshot> blocking_link_status(
    const std::shared_ptr<server_link::LinkRuntime>& runtime,
    const std::shared_ptr<const remote_user_directory::RemoteUserDirectory>& statistics);

// The number of servers reached through the links: the synchronized direct links and the
// servers announced through them.
std::uint64_t count_linked_servers(const LinkStatusSnapshot& snapshot);

}  // namespace korvane::link_services
