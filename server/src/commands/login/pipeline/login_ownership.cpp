// The ownership decision of a login: the name reserved, a ghost at the same address reclaimed,
// or the duplicate refused.
#include "commands/login/pipeline/login_run.hpp"

namespace korvane::login_pipeline {
namespace {

login_handlers::NickHolder nick_holder_of(const user_lookup::LoginNickPresence& presence) {
  std::optional<bool> utf8;
  if (presence.text_flag != user_lookup::kTextFlagUnknown) utf8 = presence.text_flag == 1;
  return login_handlers::NickHolder{static_cast<std::uint8_t>(std::min<std::uint64_t>(presence.level, 255)),
                                    presence.samenic_off, utf8, presence.terminal};
}

bool multi_login_on(const runtime_bootstrap::SessionRuntimeContext& context) {
  return context.multi_login_enabled && context.multi_login_enabled->load(std::memory_order_acquire);
}

}  // namespace

rt::Awaitable<Ownership> reserve_nickname(LoginRun& run) {
  const user_lookup::LookupContext& lookup = run.handlers.lookup;
  const session_registry::SessionId id{run.request->session_id};
  const std::string nickname = run.nickname;
  // With the multi-login switch on, a name held by a registered user's terminals takes one more
  // entry; the commit then admits it only for that same account.
  const bool additional = multi_login_on(run.context);
  // Memory only, under the login-ownership and state locks, neither of which is held across a
  // wait: it runs here, on the login's own thread.
  auto reserved =
      user_lookup::reserve_login_nick(lookup, run.context.guild_names.get(), nickname,
                                      user_lookup::LoginNickRequest{id, additional});
  if (reserved) {
    run.reserved = *reserved;
    co_return Ownership::Reserved;
  }
  using user_lookup::LoginNickRefusalKind;
  switch (reserved.error().kind) {
    case LoginNickRefusalKind::Unavailable:
      log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kUserOwnership, "lock poisoned");
      co_return Ownership::Abandoned;
    case LoginNickRefusalKind::HeldByGuild:
      co_await refuse_duplicate(run, std::nullopt);
      co_return Ownership::Answered;
    case LoginNickRefusalKind::HeldRemotely:
    case LoginNickRefusalKind::Registry:
      break;
  }
  const auto registry_error = reserved.error().registry_error;
  if (registry_error && *registry_error != session_registry::SessionRegistryError::UsernameUnavailable) {
    log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kReservation,
                session_registry::to_string(*registry_error));
    co_await refuse(run, RegisteredLoginRejection::Infrastructure);
    co_return Ownership::Answered;
  }
  // Held: by whom decides between a ghost probe and the duplicate refusal.
  auto presence = user_lookup::resolve_login_nick_presence(lookup, nickname);
  if (!presence) {
    log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kDuplicateCheck, "registry unavailable");
    co_return Ownership::Abandoned;
  }
  if (!*presence) {
    // Reserved by a login still running: a duplicate, and nobody to tell.
    co_await refuse_duplicate(run, std::nullopt);
    co_return Ownership::Answered;
  }
  const auto* local = std::get_if<session_registry::LocalTarget>(&(*presence)->terminal);
  // A user on several terminals has each one at this login's address probed; a single holder
  // only when it is at this address.
  const bool several_terminals =
      local != nullptr &&
      session_registry::check_terminal_count(*run.context.session_registry,
                                             session_registry::UserTerminalRow{local->snapshot, run.name_key});
  if (run.options.switches.same_address_reclaim && local != nullptr &&
      (several_terminals || login_handlers::same_client_address(local->snapshot.peer_address, run.peer.address))) {
    login_handlers::GhostClaim claim{.nickname = nickname,
                                     .address = run.peer.address,
                                     .ports = {run.peer.port, run.peer.local_port},
                                     .connection = run.request->egress,
                                     .login_deadline = run.request->deadline,
                                     .proof = {}};
    claim.proof.password = run.request->message.password;
    // A registered holder is reclaimed only for the account's own password.
    if (local->snapshot.identity.user_id && run.context.login_auth) {
      protocol::SecretBytes password(run.request->message.password.expose().view());
      auto verifying = login_auth::verify_ghost_password(*run.context.login_auth, run.scope, run.name_key,
                                                         *local->snapshot.identity.user_id, std::move(password));
      auto verified = co_await std::move(verifying);
      claim.proof.account_password_verified = verified && *verified;
    }
    login_handlers::GhostProbeSettings settings;
    settings.reply_timeout = std::chrono::milliseconds(std::min<std::uint64_t>(
        run.request->settings.settings.liveness_probe_reply_timeout_ms, std::numeric_limits<std::int32_t>::max()));
    login_handlers::NickReservation reclaimed{login_handlers::HolderRemains{}};
    if (several_terminals) {
      auto reclaiming = login_handlers::reclaim_or_reserve_user_terminals(
          run.handlers, settings, run.name_key, local->snapshot, id, claim, login_handlers::GuildPresenceCheck{});
      reclaimed = co_await std::move(reclaiming);
    } else {
      auto reclaiming = login_handlers::reclaim_or_reserve_login_nick(run.handlers, settings, (*presence)->terminal,
                                                                      login_handlers::ConnectionPorts{}, id, claim,
                                                                      login_handlers::GuildPresenceCheck{});
      reclaimed = co_await std::move(reclaiming);
    }
    if (const auto* done = std::get_if<login_handlers::NickReserved>(&reclaimed)) {
      run.reserved = done->handle;
      co_return Ownership::Reserved;
    }
  }
  co_await refuse_duplicate(run, nick_holder_of(**presence));
  co_return Ownership::Answered;
}

}  // namespace korvane::login_pipeline
