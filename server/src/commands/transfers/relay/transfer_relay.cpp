#include "commands/transfers/relay/transfer_relay.hpp"

#include <cstdio>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "name_key.hpp"
#include "commands/transfers/relay/transfer_refusals.hpp"
#include "storage/points/transfer_point_gate.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::p2p_transfer {
namespace {

using session_registry::DeliveryOutcome;
using session_registry::SessionSnapshot;

constexpr std::uint8_t kTransferUserLevel = 1;
constexpr std::uint8_t kTransferModeratorLevel = 2;
constexpr std::size_t kFileLabelLimit = 256;

// One relay: the context, the requester, the message and what was decoded of it.
struct RelayRun {
  TransferRelayContext context;
  TransferRequester requester;
  TransferRequestMessage message;
  std::shared_ptr<std::optional<TransferFloodVerdict>> flood;
  std::string nick;       // decoded
  std::string file_name;  // decoded
  std::string target_key;

  bool local_requester() const { return !requester.origin; }
};

rt::Awaitable<TransferRelayResult> refuse(const RelayRun& run, TransferRefusal refusal, std::int64_t credit = 0) {
  auto refusing = send_transfer_refusal_notice(run.context, refusal, credit, run.requester, run.message, run.nick);
  co_return TransferRelayResult(co_await std::move(refusing));
}

// Step 7 and 13a: only a local Leech or User asking for a download, and no friend, is asked.
rt::Awaitable<points::PointGateAnswer> ask_transfer_point_gate(const RelayRun& run) {
  const auto& requester = run.requester;
  if (!run.local_requester() || !is_download_kind(run.message.kind) || requester.level > kTransferUserLevel ||
      requester.friend_account || !run.context.point_gate) {
    co_return points::PointGateAnswer{};
  }
  auto asking = run.context.point_gate->check(requester.name);
  co_return co_await std::move(asking);
}

rt::Awaitable<bool> consent_pending(const RelayRun& run, std::string name) {
  if (!run.context.consent) co_return false;
  auto asking = run.context.consent->pending(std::move(name));
  co_return co_await std::move(asking);
}

// Step 9 and 13b: true when the relay ends here (blocked quietly, or a flood verdict for the caller).
bool request_limit_ends(const RelayRun& run, bool counted) {
  if (run.message.kind != TransferRequestKind::Download || !run.local_requester() || !run.context.limiter) {
    return false;
  }
  const bool exempt = run.requester.level > kTransferUserLevel || run.requester.friend_account;
  const auto decision = run.context.limiter->check(run.requester.name, exempt, counted);
  switch (decision.verdict) {
    case TransferRequestVerdict::Allowed:
      return false;
    case TransferRequestVerdict::Refused:
      return true;
    case TransferRequestVerdict::RefusedDemote:
    case TransferRequestVerdict::RefusedBan:
      if (run.flood) *run.flood = TransferFloodVerdict{run.requester.name, decision.verdict, decision.ban_minutes};
      return true;
  }
  return false;
}

ReturnRouteContext route_context(const RelayRun& run) { return {run.context.registry, run.context.routes}; }

void record_download_route(const RelayRun& run) {
  record_transfer_return_route(route_context(run), run.requester.name, run.requester.session, run.nick,
                               run.file_name);
}

std::uint32_t address_of(const session_registry::CommittedIdentity& identity) { return session_address_number(identity); }

// Step 5: the target's sessions that get the message.
std::expected<std::vector<SessionSnapshot>, session_registry::SessionRegistryError> local_target_sessions(
    const RelayRun& run) {
  if (!is_download_kind(run.message.kind)) {
    return resolve_transfer_return_route(route_context(run), run.target_key, run.requester.name, run.file_name);
  }
  auto holder = run.context.registry->choose_holder_session(run.target_key, run.file_name,
                                                            run.message.kind == TransferRequestKind::DownloadFirewall);
  if (!holder) return std::unexpected(holder.error());
  std::vector<SessionSnapshot> sessions;
  if (*holder) sessions.push_back(std::move(**holder));
  return sessions;
}

// Step 11: the message to every session of the list that is reachable.
rt::Awaitable<TransferRelayResult> deliver_to_local_target(RelayRun run, std::vector<SessionSnapshot> sessions) {
  const auto& requester = run.requester;
  // A guild user whom the linked servers know by its qualified name asks under the nickname its
  // client gives the uploader's client when it connects.
  std::optional<std::string_view> own_nickname;
  if (run.message.kind == TransferRequestKind::Download && !run.local_requester() && run.context.routes) {
    own_nickname = qualified_name_nickname(requester.name);
  }
  const std::string_view asked_by = own_nickname.value_or(requester.name);
  const TransferSender sender{asked_by, requester.address, requester.data_port, requester.speed, requester.utf8};
  const RelayedTransfer relayed{run.message.kind, run.file_name, run.message.tail};
  const user_lookup::LookupContext delivery{
      .registry = run.context.registry, .max_payload = run.context.max_payload, .link_route_hook = run.context.link_routes};
  bool firewalled = false;
  bool delivered_any = false;
  auto overall = DeliveryOutcome::Offline;
  for (auto& session : sessions) {
    const auto& identity = session.identity;
    const std::uint32_t session_address = address_of(identity);
    if (session_address != 0 && requester.address != 0 && identity.data_port == 0 && requester.data_port == 0) {
      firewalled = true;
      continue;
    }
    if (run.message.kind == TransferRequestKind::Download) record_download_route(run);
    // Recorded before the uploader can see the request, so that its answer finds it.
    if (own_nickname) {
      run.context.routes->renamed_requests().record(identity.display_name, *own_nickname, run.file_name,
                                                    requester.name);
    }
    auto frame = build_relayed_transfer_frame(sender, relayed, identity.utf8_text);
    if (!frame) {
      write_transfer_line(run.context, fmt::format("KORVANE_P2P_DELIVERY_DEGRADED error_id=recipient-encoding-failed "
                                                   "kind={} target={}",
                                                   transfer_kind_name(run.message.kind), run.nick));
      continue;
    }
    std::vector<protocol::WireMessage> frames{std::move(*frame)};
    if (run.message.kind != TransferRequestKind::UploadFailed) {
      if (const auto name = protocol::encode_client_text_owned(asked_by, identity.utf8_text)) {
        for (auto& extra : build_peer_capability_frames(extension_state_of(session), requester.extension, *name)) {
          frames.push_back(std::move(extra));
        }
      }
    }
    const user_lookup::UserTerminal target =
        session_registry::LocalTarget{session, identity.name_key, session.share_key};
    const auto outcome = user_lookup::deliver_frame_to_session(delivery, target, frames);
    overall = delivered_any ? session_registry::combine_delivery_outcomes(overall, outcome) : outcome;
    delivered_any = true;
  }
  if (!delivered_any) {
    if (firewalled) co_return co_await refuse(run, TransferRefusal::BothFirewalled);
    co_return FrameList{};
  }
  if (overall == DeliveryOutcome::Delivered || overall == DeliveryOutcome::Forwarded) {
    if (run.message.kind == TransferRequestKind::UploadAccepted) {
      const bool local_outcome = overall == DeliveryOutcome::Delivered;
      if (run.local_requester()) {
        record_transfer_accepted(run.context, requester.name, run.nick, run.file_name,
                                 local_outcome ? operation_log::TransferTopology::LocalLocal
                                               : operation_log::TransferTopology::LocalLinked);
      } else if (local_outcome) {
        record_transfer_accepted(run.context, requester.name, run.nick, run.file_name,
                                 operation_log::TransferTopology::LinkedLocal);
      }
    }
    co_return FrameList{};
  }
  write_transfer_line(run.context, fmt::format("KORVANE_P2P_DELIVERY_DEGRADED error_id=destination-delivery-failed "
                                               "kind={} outcome={} target={}",
                                               transfer_kind_name(run.message.kind), delivery_outcome_name(overall),
                                               run.nick));
  co_return FrameList{};
}

// Steps 6 to 11: the target has sessions here.
rt::Awaitable<TransferRelayResult> relay_to_local_target(RelayRun run, std::vector<SessionSnapshot> sessions) {
  const auto& requester = run.requester;
  const bool download = is_download_kind(run.message.kind);
  if (download && run.local_requester() && run.target_key == encoding::lowercase_chars(requester.name)) {
    auto own = run.context.registry->live_session_ids_of_user(run.target_key);
    if (!own) {
      write_transfer_line(run.context, fmt::format("KORVANE_P2P_DELIVERY_DEGRADED error_id=own-share-terminals error={}",
                                                   session_registry::to_string(own.error())));
      co_return std::unexpected(TransferRelayFailure::Unavailable);
    }
    if (own->size() >= 2) co_return co_await refuse(run, TransferRefusal::OwnShare);
  }
  const auto points = co_await ask_transfer_point_gate(run);
  if (points.refused) co_return co_await refuse(run, TransferRefusal::NotEnoughPoints, points.credit);
  if (co_await consent_pending(run, run.nick)) co_return co_await refuse(run, TransferRefusal::ConsentPending);
  if (run.message.kind == TransferRequestKind::Download && run.local_requester()) {
    const auto listed = run.context.registry->hotlist_contains_name(run.target_key,
                                                                     encoding::lowercase_chars(requester.name));
    if (request_limit_ends(run, !listed || !*listed)) co_return FrameList{};
  }
  if (requester.level < kTransferModeratorLevel) {
    auto ignored = run.context.registry->user_ignores_name(run.target_key, requester.name);
    if (!ignored) co_return std::unexpected(TransferRelayFailure::Unavailable);
    if (*ignored) co_return co_await refuse(run, TransferRefusal::Ignored);
  }
  co_return co_await deliver_to_local_target(std::move(run), std::move(sessions));
}

// Step 14: the target is a user of a guild peer.
rt::Awaitable<TransferRelayResult> relay_to_guild(RelayRun run, std::shared_ptr<GuildTransferRoute> guild,
                                                  GuildTransferPresence presence) {
  const auto kind = run.message.kind;
  if (is_download_kind(kind)) {
    const auto points = co_await ask_transfer_point_gate(run);
    if (points.refused) co_return co_await refuse(run, TransferRefusal::NotEnoughPoints, points.credit);
    if (request_limit_ends(run, true)) co_return FrameList{};
    record_download_route(run);
  }
  GuildTransferHandOver hand_over{kind, run.requester.name, run.file_name, 0, 0, 0};
  if (kind == TransferRequestKind::DownloadFirewall || kind == TransferRequestKind::UploadAccepted) {
    hand_over.address = run.requester.address;
    hand_over.port = run.requester.data_port;
    hand_over.speed = run.requester.speed;
  }
  if (!guild->hand_transfer_to_guild_peer(presence, hand_over)) {
    co_return co_await refuse(run, TransferRefusal::NotOnline);
  }
  if (kind == TransferRequestKind::UploadAccepted && run.local_requester()) {
    record_transfer_accepted(run.context, run.requester.name, run.nick, run.file_name,
                             operation_log::TransferTopology::LocalGuild);
  }
  co_return FrameList{};
}

// Step 13: the target is a user of a linked server; the message goes over the link that owns it.
rt::Awaitable<TransferRelayResult> relay_to_linked_target(RelayRun run, link_forwards::LinkUserRoute route) {
  const auto points = co_await ask_transfer_point_gate(run);
  if (points.refused) co_return co_await refuse(run, TransferRefusal::NotEnoughPoints, points.credit);
  if (request_limit_ends(run, true)) co_return FrameList{};
  if (is_download_kind(run.message.kind)) record_download_route(run);
  auto forwarding = link_forwards::forward_to_linked_user(run.context.links, route,
                                                          transfer_kind_message_type(run.message.kind),
                                                          run.requester.name, run.message.payload, run.requester.utf8);
  const auto result = co_await std::move(forwarding);
  if (result != link_forwards::LinkForwardResult::Sent) co_return co_await refuse(run, TransferRefusal::NotOnline);
  if (run.message.kind == TransferRequestKind::UploadAccepted) {
    record_transfer_accepted(run.context, run.requester.name, run.nick, run.file_name,
                             operation_log::TransferTopology::LocalLinked);
  }
  co_return FrameList{};
}

// Steps 12 to 14: nobody of that name here. A user of a linked server gets the message over its
// link, a user of a guild peer through the guild.
rt::Awaitable<TransferRelayResult> relay_to_absent_target(RelayRun run) {
  std::optional<remote_user_directory::RemoteUser> remote;
  if (run.context.remote_users) {
    auto found = run.context.remote_users->find_remote_user(run.nick);
    if (!found && !run.local_requester()) co_return std::unexpected(TransferRelayFailure::Unavailable);
    if (found) remote = std::move(*found);
  }
  if (remote) {
    // A request that came over one link is never passed on to another.
    if (!run.local_requester()) co_return FrameList{};
    const link_forwards::LinkUserRoute route = link_forwards::link_route_of(*remote);
    co_return co_await relay_to_linked_target(std::move(run), route);
  }
  auto guild = run.context.guild ? run.context.guild->get() : nullptr;
  if (guild) {
    auto presence = guild->find_guild_transfer_presence(run.nick);
    if (presence) co_return co_await relay_to_guild(std::move(run), std::move(guild), std::move(*presence));
  }
  co_return co_await refuse(run, TransferRefusal::NotOnline);
}

}  // namespace

std::string transfer_file_label(std::string_view file_name) {
  const auto slash = file_name.find_last_of("/\\");
  std::string_view label = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (label.size() <= kFileLabelLimit) return std::string(label);
  std::size_t cut = kFileLabelLimit;
  // Back off over continuation bytes so that the cut falls between whole characters.
  while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
  return std::string(label.substr(0, cut));
}

void record_transfer_accepted(const TransferRelayContext& context, std::string_view actor, std::string_view target,
                              std::string_view file_name, operation_log::TransferTopology topology) {
  if (context.transfers_counter) {
    auto& counter = *context.transfers_counter;
    std::uint64_t seen = counter.load(std::memory_order_relaxed);
    while (seen != std::numeric_limits<std::uint64_t>::max() &&
           !counter.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
    }
  }
  if (context.accepted_log && !context.accepted_log->record(actor, target, transfer_file_label(file_name), topology)) {
    write_transfer_line(context, "KORVANE_OPERATION_LOG_DEGRADED event=transfer.accepted");
  }
}

void write_transfer_line(const TransferRelayContext& context, std::string_view line) {
  if (context.write_line) {
    context.write_line(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

rt::Awaitable<TransferRelayResult> relay_transfer_request(TransferRelayContext context, TransferRequester requester,
                                                          TransferRequestMessage message,
                                                          std::shared_ptr<std::optional<TransferFloodVerdict>> flood) {
  RelayRun run{std::move(context), std::move(requester), std::move(message), std::move(flood), {}, {}, {}};
  if (!run.context.registry) co_return std::unexpected(TransferRelayFailure::Unavailable);
  const auto kind = run.message.kind;
  if (run.context.membership) {
    switch (run.context.membership->check(run.requester, kind)) {
      case MembershipVerdict::Allow:
        break;
      case MembershipVerdict::Refuse:
        co_return co_await refuse(run, TransferRefusal::MembershipGate);
      case MembershipVerdict::Failure:
        co_return std::unexpected(TransferRelayFailure::Unavailable);
    }
  }
  if (run.requester.level == 0 && kind == TransferRequestKind::Download) {
    co_return co_await refuse(run, TransferRefusal::Leech);
  }
  if (co_await consent_pending(run, run.requester.name)) co_return co_await refuse(run, TransferRefusal::ConsentPending);
  auto nick = protocol::decode_wire_text(run.message.nick, run.requester.utf8);
  auto file_name = protocol::decode_wire_text(run.message.filename, run.requester.utf8);
  if (!nick || !file_name) co_return FrameList{};
  run.nick = std::move(*nick);
  run.file_name = std::move(*file_name);
  run.target_key = encoding::lowercase_chars(run.nick);
  if (!is_download_kind(kind) && run.local_requester()) {
    std::optional<std::string> shown;
    if (auto guild = run.context.guild ? run.context.guild->get() : nullptr) {
      shown = guild->guild_downloader(run.requester.name, run.nick, run.file_name, false);
    }
    if (!shown && run.context.routes) {
      shown = run.context.routes->renamed_requests().take(run.requester.name, run.nick, run.file_name);
    }
    if (shown) {
      // The answer goes on naming the requester as it is known beyond this server too.
      const auto encoded = protocol::encode_client_text_owned(*shown, run.requester.utf8);
      if (encoded && run.message.payload.starts_with(run.message.nick)) {
        run.message.payload = *encoded + run.message.payload.substr(run.message.nick.size());
        run.message.nick = *encoded;
      }
      run.nick = std::move(*shown);
      run.target_key = encoding::lowercase_chars(run.nick);
    }
  }
  auto sessions = local_target_sessions(run);
  if (!sessions) co_return std::unexpected(TransferRelayFailure::Unavailable);
  if (sessions->empty()) co_return co_await relay_to_absent_target(std::move(run));
  co_return co_await relay_to_local_target(std::move(run), std::move(*sessions));
}

rt::Awaitable<SessionTransferOutcome> relay_session_transfer_request(TransferRelayContext context, SessionHandle session,
                                                                    TransferRequestMessage message, bool utf8,
                                                                    bool friend_account) {
  if (!context.registry) co_return SessionTransferOutcome{std::unexpected(TransferRelayFailure::Unavailable), {}};
  auto snapshot = context.registry->snapshot_session(session);
  if (!snapshot) co_return SessionTransferOutcome{std::unexpected(TransferRelayFailure::Unavailable), {}};
  if (!*snapshot) co_return SessionTransferOutcome{FrameList{}, {}};
  const auto& entry = **snapshot;
  TransferRequester requester{.session = session,
                              .extension = extension_state_of(entry),
                              .level = entry.identity.level,
                              .name = entry.identity.display_name,
                              .address = session_address_number(entry.identity),
                              .data_port = entry.identity.data_port,
                              .utf8 = utf8,
                              .friend_account = friend_account,
                              .speed = entry.identity.link_speed};
  auto flood = std::make_shared<std::optional<TransferFloodVerdict>>();
  auto relaying = relay_transfer_request(std::move(context), std::move(requester), std::move(message), flood);
  auto frames = co_await std::move(relaying);
  co_return SessionTransferOutcome{std::move(frames), std::move(*flood)};
}

}  // namespace korvane::p2p_transfer
