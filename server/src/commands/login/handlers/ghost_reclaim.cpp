#include "commands/login/handlers/ghost_reclaim.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "frame.hpp"
#include "commands/login/decision/login_attempt.hpp"
#include "commands/login/decision/login_diagnostics.hpp"
#include "name_key.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"
#include "base/security/credential_form.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::login_handlers {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint16_t kLivenessProbeType = 751;
constexpr std::string_view kLivenessProbePayload = "server";
constexpr std::uint8_t kConsoleLevel = 5;

// Writes the outcome line of a probe.
class ProbeOutcomeLine {
 public:
  ProbeOutcomeLine(const LoginHandlerContext& context, const GhostHolder& holder, const GhostClaim& claim)
      : context_(context),
        user_text_(fmt::format("user={} ip={}", login::escape_log_value(holder.session.identity.display_name),
                               claim.address.text())),
        ports_text_(fmt::format("old_peer_port={} old_local_port={} new_peer_port={} new_local_port={}",
                                holder.ports.peer, holder.ports.local, claim.ports.peer, claim.ports.local)) {}

  // Kinds: 0 pong, 1 no answer in time, 2 the old queue was full, 3 the old session ended, 4 the
  // new connection closed, 6 never answered a probe.
  void write(std::uint8_t kind, Clock::time_point since) const {
    const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since);
    write(kind, waited);
  }
  void write(std::uint8_t kind, std::chrono::nanoseconds waited = {}) const {
    if (auto line = login::log_ghost_probe_outcome(login::GhostProbeOutcome{kind, waited}, user_text_, ports_text_)) {
      write_handler_line(context_, *line);
    }
  }

 private:
  const LoginHandlerContext& context_;
  std::string user_text_;
  std::string ports_text_;
};

constexpr std::uint8_t kProbePong = 0;
constexpr std::uint8_t kProbeNoPong = 1;
constexpr std::uint8_t kProbeQueueFull = 2;
constexpr std::uint8_t kProbeOldEnded = 3;
constexpr std::uint8_t kProbeNewClosed = 4;
constexpr std::uint8_t kProbeNeverAnswered = 6;

// What the probe came to before the end wait.
enum class ProbeStep : std::uint8_t { Stays, NewClosed, Kill, OldEnded };

rt::Awaitable<ProbeStep> probe_holder(const LoginHandlerContext& context, const GhostProbeSettings& settings,
                                      const GhostHolder& holder, const GhostClaim& claim) {
  const auto& old = holder.session;
  // Only a registered account's session is reclaimed, and only for a claimant that proved it
  // owns the account; neither case is worth a line.
  if (!old.identity.user_id) co_return ProbeStep::Stays;
  if (!claimant_authenticated(*context.notices.registry, old.share_key, claim.proof)) co_return ProbeStep::Stays;
  const ProbeOutcomeLine line(context, holder, claim);
  if (old.egress.frame_sender.is_closed() || !old.session_open->load(std::memory_order_acquire)) {
    line.write(kProbeOldEnded);
    co_return ProbeStep::OldEnded;
  }
  if (!context.notices.registry->session_answered_server_ping(old.share_key)) {
    line.write(kProbeNeverAnswered);
    co_return ProbeStep::Stays;
  }
  auto frame = protocol::encode_frame_bytes(kLivenessProbeType, kLivenessProbePayload, context.notices.max_payload);
  if (!frame) {
    write_handler_line(context, "KORVANE_GHOST_RECLAIM_DEGRADED error_id=encode-liveness-probe");
    co_return ProbeStep::Kill;
  }
  auto [reply_sender, reply] = rt::oneshot::channel<void>();
  const auto started = Clock::now();
  const milliseconds wait = ghost_probe_wait(settings.reply_timeout, claim.login_deadline - started);
  std::vector<protocol::Bytes> frames;
  frames.push_back(std::move(*frame));
  auto sent = session_registry::try_send_user_egress(
      old.egress, session_registry::EgressMessage::probe(std::move(reply_sender), std::move(frames)));
  if (!sent) {
    if (sent.error().kind == session_registry::EgressSendErrorKind::Full) {
      line.write(kProbeQueueFull);
      co_return ProbeStep::Kill;
    }
    line.write(kProbeOldEnded, started);
    co_return ProbeStep::OldEnded;
  }
  auto waiting = await_probe_answer(reply, wait, claim.connection);
  const ProbeAnswer answer = co_await std::move(waiting);
  switch (answer) {
    case ProbeAnswer::Pong:
      line.write(kProbePong, started);
      co_return ProbeStep::Stays;
    case ProbeAnswer::OldEnded:
      line.write(kProbeOldEnded, started);
      co_return ProbeStep::OldEnded;
    case ProbeAnswer::NoAnswer:
      line.write(kProbeNoPong, started);
      co_return ProbeStep::Kill;
    case ProbeAnswer::NewClosed:
      break;
  }
  line.write(kProbeNewClosed, started);
  co_return ProbeStep::NewClosed;
}

NickReservation reserve_after_reclaim(const LoginHandlerContext& context, std::string_view nickname,
                                      const session_registry::SessionId& new_session,
                                      const GuildPresenceCheck& guild) {
  auto& registry = *context.notices.registry;
  const auto ownership = registry.hold_login_ownership();
  auto presence = user_lookup::resolve_login_nick_presence(context.lookup, nickname);
  if (!presence) return NickRefused{session_registry::SessionRegistryError::LockPoisoned};
  bool present = presence->has_value();
  if (!present && guild) present = guild(nickname);
  if (present) return NickRefused{session_registry::SessionRegistryError::UsernameUnavailable};
  auto reserved = registry.reserve_session(encoding::lowercase_chars(nickname), new_session);
  if (!reserved) return NickRefused{reserved.error()};
  return NickReserved{*reserved};
}

}  // namespace

rt::Awaitable<ProbeAnswer> await_probe_answer(rt::oneshot::Receiver<void>& reply, milliseconds wait,
                                              const session_registry::UserEgress& connection) {
  auto waiting = rt::select_random(reply.recv_branch(), rt::sleep_branch(wait), connection.frame_sender.closed_branch());
  auto won = co_await std::move(waiting);
  // The elapsed wait and a ready answer can win the same round; the answer counts.
  if (won.index() == 1 && reply.try_recv().has_value()) co_return ProbeAnswer::Pong;
  switch (won.index()) {
    case 0:
      co_return std::get<0>(won) ? ProbeAnswer::Pong : ProbeAnswer::OldEnded;
    case 1:
      co_return ProbeAnswer::NoAnswer;
    default:
      co_return ProbeAnswer::NewClosed;
  }
}

milliseconds ghost_probe_wait(milliseconds reply_timeout, Clock::duration time_left) {
  const auto left = std::max(Clock::duration::zero(), time_left);
  return std::min(reply_timeout, std::chrono::duration_cast<milliseconds>(left / 2));
}

bool claimant_authenticated(const session_registry::SessionRegistry& registry,
                            const session_registry::SessionHandle& holder, const ClaimantProof& proof) {
  if (proof.account_password_verified) return true;
  if (!proof.password) return false;
  const auto encoded = security::slavanap_encode_password(*proof.password);
  auto matched = registry.check_session_encoded_password(holder, encoded.expose().view());
  return matched && *matched == 1;
}

bool same_client_address(const session_registry::PeerAddress& holder, const accounts::LoginAddress& claimant) {
  using Family = session_registry::PeerAddress::Family;
  const accounts::LoginAddress held =
      holder.family == Family::V4
          ? accounts::LoginAddress::v4({holder.bytes[0], holder.bytes[1], holder.bytes[2], holder.bytes[3]})
          : accounts::LoginAddress::v6(holder.bytes);
  return held.unmapped() == claimant.unmapped();
}

rt::Awaitable<GhostProbeResult> probe_ghost_session(const LoginHandlerContext& context,
                                                    const GhostProbeSettings& settings, const GhostHolder& holder,
                                                    const GhostClaim& claim) {
  auto probing = probe_holder(context, settings, holder, claim);
  const ProbeStep step = co_await std::move(probing);
  if (step == ProbeStep::Stays) co_return GhostProbeResult::HolderStays;
  if (step == ProbeStep::NewClosed) co_return GhostProbeResult::NewConnectionClosed;
  const auto& old = holder.session;
  if (step == ProbeStep::Kill) {
    operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::ghostKill,
                                            .actor_is_user = false,
                                            .actor = context.notices.server_name.name(),
                                            .target = old.identity.display_name,
                                            .fields = {}};
    // The new connection's ports, left for the old session's end to report.
    const session_registry::CloseRequest record{
        .code = static_cast<std::uint16_t>(open_nap_session::SessionExitReason::Kind::GhostKill),
        .value = (static_cast<std::uint32_t>(claim.ports.peer) << 16) | claim.ports.local};
    GhostKill kill{.target = LocalGhost{old},
                   .notice = std::move(notice),
                   .actor = context.notices.server_name.name(),
                   .kill_other_terminals = false,
                   .close_record = record};
    auto killing = execute_ghost_kill(context, settings.links, std::move(kill));
    co_await std::move(killing);
    session_registry::raise_stop_signal(old.egress);
  }
  auto ending = session_registry::wait_first_egress_closed(old.egress, claim.connection);
  const int first = co_await std::move(ending);
  co_return first == 0 ? GhostProbeResult::Reclaimed : GhostProbeResult::NewConnectionClosed;
}

rt::Awaitable<NickReservation> reclaim_or_reserve_login_nick(const LoginHandlerContext& context,
                                                             const GhostProbeSettings& settings,
                                                             user_lookup::UserTerminal holder,
                                                             ConnectionPorts holder_ports,
                                                             session_registry::SessionId new_session,
                                                             const GhostClaim& claim, GuildPresenceCheck guild) {
  const auto* local = std::get_if<session_registry::LocalTarget>(&holder);
  if (!local || local->snapshot.identity.level == kConsoleLevel ||
      !same_client_address(local->snapshot.peer_address, claim.address)) {
    co_return NickReservation{HolderRemains{}};
  }
  const GhostHolder probed{local->snapshot, holder_ports};
  auto probing = probe_ghost_session(context, settings, probed, claim);
  const GhostProbeResult result = co_await std::move(probing);
  if (result != GhostProbeResult::Reclaimed) co_return NickReservation{HolderRemains{}};
  co_return reserve_after_reclaim(context, claim.nickname, new_session, guild);
}

rt::Awaitable<bool> probe_same_address_terminals(const LoginHandlerContext& context,
                                                 const GhostProbeSettings& settings, std::string name_key,
                                                 const session_registry::SessionSnapshot& holder,
                                                 const GhostClaim& claim) {
  auto terminals = context.notices.registry->lookup_user_sessions(name_key);
  if (!terminals) {
    write_handler_line(context, "KORVANE_MULTI_LOGIN_DEGRADED error_id=terminal-lookup");
    terminals = std::vector<session_registry::SessionSnapshot>{holder};
  }
  bool reclaimed = false;
  for (const auto& terminal : *terminals) {
    if (terminal.identity.level == kConsoleLevel || !same_client_address(terminal.peer_address, claim.address)) {
      continue;
    }
    const GhostHolder probed{terminal, ConnectionPorts{}};
    auto probing = probe_ghost_session(context, settings, probed, claim);
    const GhostProbeResult result = co_await std::move(probing);
    if (result == GhostProbeResult::NewConnectionClosed) break;
    if (result == GhostProbeResult::Reclaimed) reclaimed = true;
  }
  co_return reclaimed;
}

rt::Awaitable<NickReservation> reclaim_or_reserve_user_terminals(const LoginHandlerContext& context,
                                                                 const GhostProbeSettings& settings,
                                                                 std::string name_key,
                                                                 session_registry::SessionSnapshot holder,
                                                                 session_registry::SessionId new_session,
                                                                 const GhostClaim& claim, GuildPresenceCheck guild) {
  auto probing = probe_same_address_terminals(context, settings, std::move(name_key), holder, claim);
  const bool reclaimed = co_await std::move(probing);
  if (!reclaimed) co_return NickReservation{HolderRemains{}};
  co_return reserve_after_reclaim(context, claim.nickname, new_session, guild);
}

}  // namespace korvane::login_handlers
