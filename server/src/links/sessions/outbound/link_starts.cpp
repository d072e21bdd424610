#include "links/sessions/outbound/link_starts.hpp"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "cp932.hpp"
#include "links/persistence/linked_server_repository.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/runtime/link_transitions.hpp"
#include "links/sessions/connector/outbound_connector.hpp"
#include "links/sessions/publication/link_publication.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "rt/tasks/yield.hpp"

namespace korvane::server_link {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using server_link_persistence::LinkTarget;

struct ConfiguredLink {
  LinkTarget target;
  std::optional<protocol::SecretBytes> password;
};

// The row of host:port (port 0: the host's lowest configured port) and its link password, read
// on the blocking pool; none on a database error, an empty row when it is not configured.
rt::Awaitable<std::optional<std::optional<ConfiguredLink>>> load_configured_link(db::MainDatabase database,
                                                                                std::string host, std::uint16_t port) {
  std::string target = port == 0 ? host : host + ":" + std::to_string(port);
  auto load = [database = std::move(database), key = std::move(target)]()
      -> std::optional<std::optional<ConfiguredLink>> {
    const server_link_persistence::LinkedServerRepository repository{database, nullptr};
    auto row = server_link_persistence::load_linked_server_by_host(repository, key);
    if (!row) return std::nullopt;
    if (!*row) return std::optional<ConfiguredLink>();
    ConfiguredLink link{**row, std::nullopt};
    link.password = server_link_persistence::load_linked_server_password(repository, false, link.target.hostname,
                                                                         link.target.port);
    // The row and its password are two reads: a row renamed or removed between them has no
    // password under the name read first, and is no longer configured under it.
    if (!link.password) {
      auto again = server_link_persistence::load_linked_server_by_host(repository, key);
      if (again && !*again) return std::optional<ConfiguredLink>();
    }
    return std::optional<ConfiguredLink>(std::move(link));
  };
  co_return co_await rt::run_blocking(std::move(load));
}

// How long a withdrawal waits for its request to a peer of this build, or a kill for its notice,
// to be written.
constexpr std::chrono::seconds kOwnBuildWithdrawalWait{2};

struct DirectMatch {
  std::string key;
  std::int32_t link_id = 0;
  LinkGeneration generation = 0;
  std::string host;
};

// The 8027 asking the peer to withdraw, in its text mode; none when the mode is unknown or the
// reason cannot be written in it.
std::optional<LinkFrame> withdrawal_request(std::uint8_t text_mode, const std::string& reason) {
  if (text_mode == server_link_transport::kLinkTextUnknown) return std::nullopt;
  if (text_mode == server_link_transport::kLinkTextUtf8) {
    return LinkFrame{kLinkServerWithdrawalType, protocol::Bytes::copy_of(reason)};
  }
  auto encoded = encoding::encode_cp932_text(reason);
  if (!encoded) return std::nullopt;
  return LinkFrame{kLinkServerWithdrawalType, protocol::Bytes::from_string(std::move(*encoded))};
}

// What the peer of a direct match reads: its text mode, and whether it is of this very build.
struct PeerReading {
  std::uint8_t text_mode = server_link_transport::kLinkTextUnknown;
  bool own_build = false;
};
rt::Awaitable<PeerReading> peer_reading(LinkRuntime& runtime, const DirectMatch& match) {
  auto state = co_await runtime.link_state().lock();
  co_return PeerReading{query_link_session_dialect(*state, match.link_id, match.generation),
                        link_peer_is_own_build(*state, match.link_id, match.generation)};
}

// Whether the peer was sent a request that it may answer by closing the link before this server
// withdraws it.
rt::Awaitable<bool> ask_peer_to_withdraw(LinkRuntime& runtime, const DirectMatch& match, const std::string& reason,
                                         const LinkEndReason& end) {
  const auto [text_mode, own_build] = co_await peer_reading(runtime, match);
  auto frame = withdrawal_request(text_mode, reason);
  if (!frame) co_return false;
  LinkRequestOutcome sent = LinkRequestRefusal::Closed;
  {
    auto state = co_await runtime.link_state().lock();
    const auto origin = static_cast<std::uint32_t>(runtime.own_link_id());
    sent = own_build
               ? send_withdrawal_to_own_build(*state, match.link_id, match.generation, origin, std::move(*frame), end)
               : send_link_request(*state, match.link_id, match.generation, origin, std::move(*frame));
  }
  auto* request = std::get_if<LinkRequestSent>(&sent);
  if (request == nullptr) co_return false;
  if (own_build) {
    // A peer of this build is told why its link ends before the connection closes: the request
    // is written (or the session ends) first, so that the peer reads it ahead of the close and
    // tells the end as this server's doing rather than as a lost link.
    (void)co_await (request->reply.recv() || request->state_changes.changed() || rt::sleep(kOwnBuildWithdrawalWait));
    co_return true;
  }
  // Whichever comes first: the answer, the session's end, or one turn of the scheduler.
  (void)co_await (request->reply.recv() || request->state_changes.changed() || rt::yield_now());
  co_return true;
}

// The operator's kill (or, to a peer of this build, its drop): the 8027 naming the operator, on
// its own, which the peer takes as the end of the link and tells as a lost one. It is written
// (or the session ends, or the wait runs out) before the link closes, so that the peer reads it
// ahead of the close. Whether it was sent.
rt::Awaitable<bool> tell_peer_of_kill(LinkRuntime& runtime, const DirectMatch& match, const std::string& actor,
                                      const LinkEndReason& end, bool own_build_only) {
  const auto [text_mode, own_build] = co_await peer_reading(runtime, match);
  if (own_build_only && !own_build) co_return false;
  auto frame = withdrawal_request(text_mode, actor);
  if (!frame) co_return false;
  LinkRequestOutcome sent = LinkRequestRefusal::Closed;
  {
    auto state = co_await runtime.link_state().lock();
    sent = send_link_kill(*state, match.link_id, match.generation, std::move(*frame), end);
  }
  auto* request = std::get_if<LinkRequestSent>(&sent);
  if (request == nullptr) co_return false;
  (void)co_await (request->reply.recv() || request->state_changes.changed() || rt::sleep(kOwnBuildWithdrawalWait));
  co_return true;
}

// Whether the link to `host` ended with `end` since `since`: the peer, told first, closed it and
// this server's serving withdrew it as asked before the withdrawal here came to it.
rt::Awaitable<bool> ended_as_asked(LinkRuntime& runtime, const std::string& host, const LinkEndReason& end,
                                   LinkClock::time_point since) {
  auto state = co_await runtime.link_state().lock();
  for (auto departure = state->departures.rbegin(); departure != state->departures.rend(); ++departure) {
    if (departure->at < since) break;
    if (departure->host == host && !departure->reached_through && departure->reason.kind == end.kind &&
        departure->reason.text == end.text) {
      co_return true;
    }
  }
  co_return false;
}

}  // namespace

rt::Awaitable<StartedLink> start_outbound_link(std::shared_ptr<LinkRuntime> runtime,
                                               std::shared_ptr<const OutboundLinkContext> context, std::string host,
                                               std::uint16_t port) {
  if (!runtime->database()) co_return StartedLink{StartLinkOutcome::Unavailable, {}};
  auto loaded = co_await load_configured_link(*runtime->database(), host, port);
  if (!loaded) co_return StartedLink{StartLinkOutcome::Unavailable, {}};
  if (!*loaded) co_return StartedLink{StartLinkOutcome::NotConfigured, {}};
  ConfiguredLink& link = **loaded;
  if (!context || context->own_name.empty() || !link.password) co_return StartedLink{StartLinkOutcome::Unavailable, {}};
  const LinkGeneration generation = runtime->next_generation();
  const std::string& link_name = link.target.endpoint;
  {
    auto state = co_await runtime->link_state().lock();
    if (peer_name_in_use(*state, link_name) != 0) {
      co_return StartedLink{StartLinkOutcome::NameBusy, link.target.hostname};
    }
    state->topology.claimed_peer_names.insert(link_name);
    if (!reserve_pending_peer(*state, link_name, generation)) {
      co_return StartedLink{StartLinkOutcome::NameBusy, link.target.hostname};
    }
  }
  OutboundConnectorInputs attempt{.runtime = runtime,
                              .password = std::move(*link.password),
                              .handshake_timeout = context->handshake_timeout,
                              .address = link.target.lan_override_ip.value_or(link.target.hostname),
                              .port = link.target.port,
                              .host = link.target.hostname,
                              .link_name = link_name,
                              .generation = generation,
                              .own_name = context->own_name,
                              .own_port = context->own_port,
                              .stop = context->stop,
                              .compression = link.target.compression_mode,
                              .keepalive_idle_secs = context->keepalive_idle_secs,
                              .keepalive_interval_secs = context->keepalive_interval_secs,
                              .log = context->log};
  // Detached: the attempt reports through its events and lines, and cleans up after itself.
  (void)rt::spawn(rt::IoContextRef(co_await rt::current_executor), connect_outbound_link(std::move(attempt)));
  co_return StartedLink{StartLinkOutcome::Started, link.target.hostname};
}

rt::Awaitable<WithdrawnServer> withdraw_linked_server(std::shared_ptr<LinkRuntime> runtime, std::string name,
                                                      std::string reason, PeerNotice notice, bool told_here) {
  std::optional<DirectMatch> match;
  std::optional<std::string> behind;
  {
    auto directory = co_await runtime->directory().lock();
    for (const auto& [key, entry] : directory->direct_servers) {
      if (link_entry_matches_name(name, entry.announcement) != nullptr) {
        match = DirectMatch{key, entry.announcement.link_id, entry.generation, entry.announcement.host};
        break;
      }
    }
    if (!match) {
      for (const auto& [peer, announcements] : directory->servers_via) {
        for (const auto& announcement : announcements) {
          if (link_entry_matches_name(name, announcement) != nullptr) behind = announcement.host;
          if (behind) break;
        }
        if (behind) break;
      }
    }
  }
  if (!match) {
    if (behind) co_return WithdrawnServer{WithdrawOutcome::NotDirect, *behind};
    if (!runtime->database()) co_return WithdrawnServer{WithdrawOutcome::Unknown, name};
    auto load = [database = *runtime->database(), name] {
      return server_link_persistence::load_linked_server_by_host({database, nullptr}, name);
    };
    auto row = co_await rt::run_blocking(std::move(load));
    if (row && *row) co_return WithdrawnServer{WithdrawOutcome::NotDirect, (*row)->hostname};
    co_return WithdrawnServer{WithdrawOutcome::Unknown, name};
  }
  // A named local: a temporary in the awaited call is destroyed twice by this compiler.
  const std::string asked = told_here ? std::string() : reason;
  LinkEndReason ended{LinkEndKind::OperatorDisconnect, std::move(reason), told_here};
  const LinkClock::time_point since = LinkClock::now();
  bool told = false;
  switch (notice) {
    case PeerNotice::None: break;
    case PeerNotice::Withdrawal: told = co_await ask_peer_to_withdraw(*runtime, *match, asked, ended); break;
    case PeerNotice::Kill:
    case PeerNotice::Drop:
      told = co_await tell_peer_of_kill(*runtime, *match, ended.text, ended, notice == PeerNotice::Drop);
      break;
  }
  const LinkEndReason end = ended;
  bool withdrawn = co_await withdraw_link(*runtime, match->key, match->generation, std::move(ended));
  if (!withdrawn && told) withdrawn = co_await ended_as_asked(*runtime, match->host, end, since);
  co_return WithdrawnServer{withdrawn ? WithdrawOutcome::Withdrawn : WithdrawOutcome::Changed, match->host};
}

}  // namespace korvane::server_link
