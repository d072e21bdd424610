#include "links/services/linked_server_control.hpp"

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "ascii_case.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "links/persistence/linked_server_repository.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/runtime/link_topology.hpp"
#include "links/sessions/outbound/link_starts.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::link_services {
namespace {

using server_link_persistence::LinkedServerRepository;
using server_link_persistence::LinkTarget;

struct LinkTargetText {
  std::string host;
  std::uint16_t port = 0;
};

// The host before the first colon and the decimal port after it (none: 0); none when the host is
// empty or the port is not a 16-bit decimal number.
std::optional<LinkTargetText> parse_link_target(std::string_view target) {
  const std::size_t colon = target.find(':');
  LinkTargetText parsed{std::string(target.substr(0, colon)), 0};
  if (parsed.host.empty()) return std::nullopt;
  if (colon == std::string_view::npos) return parsed;
  const std::string_view digits = target.substr(colon + 1);
  const auto* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, parsed.port);
  if (digits.empty() || error != std::errc{} || stop != end || digits.front() == '+') return std::nullopt;
  return parsed;
}

ConnectOutcome connect_outcome(server_link::StartLinkOutcome started) {
  switch (started) {
    case server_link::StartLinkOutcome::Started: return ConnectOutcome::Started;
    case server_link::StartLinkOutcome::NameBusy: return ConnectOutcome::AlreadyLinked;
    case server_link::StartLinkOutcome::NotConfigured: return ConnectOutcome::NotConfigured;
    case server_link::StartLinkOutcome::Unavailable: break;
  }
  return ConnectOutcome::Failed;
}

DisconnectOutcome disconnect_outcome(server_link::WithdrawOutcome withdrawn) {
  switch (withdrawn) {
    case server_link::WithdrawOutcome::Unknown: return DisconnectOutcome::NoSuchServer;
    case server_link::WithdrawOutcome::NotDirect: return DisconnectOutcome::NotLinked;
    case server_link::WithdrawOutcome::Withdrawn: return DisconnectOutcome::Disconnected;
    case server_link::WithdrawOutcome::Changed: break;
  }
  return DisconnectOutcome::Failed;
}

// Whether the directory holds a server of this host and port, directly linked or behind a link.
bool directory_holds(const server_link::LinkServerDirectory& directory, const LinkTarget& row) {
  const auto same = [&](const server_link::ServerAnnouncement& server) {
    return server.port == row.port && encoding::equal_ignoring_ascii_case(server.host, row.hostname);
  };
  for (const auto& [name, entry] : directory.direct_servers) {
    if (same(entry.announcement)) return true;
  }
  for (const auto& [name, servers] : directory.servers_via) {
    for (const auto& server : servers) {
      if (same(server)) return true;
    }
  }
  return false;
}

}  // namespace

rt::Awaitable<ConnectAnswer> connect_linked_server(std::shared_ptr<server_link::LinkRuntime> runtime,
                                                   std::string target) {
  const std::optional<LinkTargetText> parsed = parse_link_target(target);
  if (!parsed) co_return ConnectAnswer{ConnectOutcome::Failed, std::move(target)};
  std::string normal = parsed->host + ":" + std::to_string(parsed->port);
  std::shared_ptr<const server_link::OutboundLinkContext> context = runtime->outbound_context();
  if (!context) co_return ConnectAnswer{ConnectOutcome::Failed, std::move(normal)};
  // The start reads the row (port 0 taking the host's lowest configured port), claims and
  // reserves the link name, which refuses a name already pending, linked or reached through
  // another link, and spawns the attempt.
  const server_link::StartedLink started =
      co_await server_link::start_outbound_link(runtime, std::move(context), parsed->host, parsed->port);
  co_return ConnectAnswer{connect_outcome(started.outcome), std::move(normal)};
}

rt::Awaitable<RemoveOutcome> remove_linked_server(std::shared_ptr<server_link::LinkRuntime> runtime, std::string host) {
  if (!runtime->database()) co_return RemoveOutcome::NotConfigured;
  const LinkedServerRepository repository{*runtime->database(), nullptr};
  auto load = [repository, host] { return server_link_persistence::load_linked_server_by_host(repository, host); };
  auto loaded = co_await rt::run_blocking(std::move(load));
  if (!loaded || !*loaded) co_return RemoveOutcome::NotConfigured;
  const LinkTarget row = std::move(**loaded);
  {
    auto directory = co_await runtime->directory().lock();
    if (directory_holds(*directory, row)) co_return RemoveOutcome::StillLinked;
  }
  {
    auto state = co_await runtime->link_state().lock();
    if (server_link::peer_name_in_use(*state, row.endpoint) != 0) co_return RemoveOutcome::StillLinked;
    // Not linked in any way: the name's claim and whatever topology it left go before the row.
    state->topology.claimed_peer_names.erase(row.endpoint);
    server_link::forget_link_peer(*state, row.endpoint);
    server_link::forget_host_outcomes(*state, row.hostname);
  }
  auto remove = [repository, row] {
    return server_link_persistence::delete_linked_server(repository, row.hostname, row.port);
  };
  const auto removed = co_await rt::run_blocking(std::move(remove));
  if (removed) co_return RemoveOutcome::Removed;
  // The row stays, so its claim comes back unless a link took the name meanwhile.
  auto state = co_await runtime->link_state().lock();
  if (server_link::peer_name_in_use(*state, row.endpoint) == 0) state->topology.claimed_peer_names.insert(row.endpoint);
  co_return RemoveOutcome::DeleteFailed;
}

rt::Awaitable<DisconnectAnswer> disconnect_linked_server(std::shared_ptr<server_link::LinkRuntime> runtime,
                                                         std::string name, std::string actor, std::uint8_t kill) {
  const server_link::WithdrawnServer withdrawn =
      co_await server_link::withdraw_linked_server(std::move(runtime), std::move(name), std::move(actor),
                                                   kill != 0 ? server_link::PeerNotice::Kill
                                                             : server_link::PeerNotice::Drop);
  co_return DisconnectAnswer{disconnect_outcome(withdrawn.outcome), withdrawn.name};
}

}  // namespace korvane::link_services
